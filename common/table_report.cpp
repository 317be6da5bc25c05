// Placeholder until the report lands.
#include "common/table_report.h"

bool write_table_report(const char*) { return false; }
