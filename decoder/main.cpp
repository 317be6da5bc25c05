/*
 * Passes the command line on and returns zltplay_main's result as exit status.
 */
#include "decoder/zltplay.h"

int main(int argc, char** argv) { return zltplay_main(argc, argv); }
