// The fixture of the tests of the public API: a scratch folder per test, and
// the library on the kernels the programs it is compared with run
// (ZLT_FORCE_PORTABLE makes both portable).
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "runtime/codec_init.h"
#include "tests/support/temp_dir.h"

namespace zlt {

class ApiTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        const char* portable = std::getenv("ZLT_FORCE_PORTABLE");
        if (portable != nullptr && portable[0] != '\0' && std::strcmp(portable, "0") != 0) {
            codec_request_portable(true);
        }
        codec_init();
    }
    void SetUp() override { ASSERT_TRUE(dir_.ok()); }
    std::string at(const std::string& name) const { return dir_.at(name); }
    TempDir dir_{"zltapi"};
};

}  // namespace zlt
