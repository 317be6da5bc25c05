/*
 * Passes the command line unchanged to zltcoder_main, whose result becomes the exit status.
 */
#include "encoder/zltcoder.h"

int main(int argc, char** argv) { return zltcoder_main(argc, argv); }
