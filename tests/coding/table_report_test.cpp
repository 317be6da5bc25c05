#include "common/table_report.h"

#include <gtest/gtest.h>
