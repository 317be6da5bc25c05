// Test helper: a fixture that runs the file decode driver as the file loop
// does, on bytes written to a temporary file, into a temporary WAVE file
// whose samples it reads back. The code tables must be built by the suite.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "platform/files.h"
#include "tests/support/temp_dir.h"
#include "tests/zltplay/console_capture.h"
#include "zltplay/decode_file.h"
#include "zltplay/options.h"
#include "zltplay/pcm_sink.h"

namespace zlt {

struct Decoded {
    uint64_t frames = 0;       // returned by decode_file
    std::vector<int16_t> pcm;  // the WAVE file's samples, interleaved stereo
    std::string console;
};

class DecodeToWave : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(temp_.ok());
        decode_init();
        decode_set_pause([](int) {});
        decoder_settings_reset(decoder_settings());
        pcm_reset_output_failure();
    }
    void TearDown() override { decode_set_pause(nullptr); }

    // Writes bytes to a file, decodes it into a WAVE file, reads that back.
    Decoded decode(const std::vector<uint8_t>& stream, double start_s = 0, double duration_s = 0) {
        const std::string in_path = temp_.at("in.zlt");
        const std::string out_path = temp_.at("out.wav");
        {
            std::ofstream f(in_path, std::ios::binary | std::ios::trunc);
            f.write(reinterpret_cast<const char*>(stream.data()),
                    static_cast<std::streamsize>(stream.size()));
        }
        const int in = platform_open_read(in_path.c_str());
        const int out = platform_create(out_path.c_str());
        EXPECT_GE(in, 0);
        EXPECT_GE(out, 0);
        EXPECT_EQ(write_wave_header(out, 16, 44100, 2, PLACEHOLDER_SAMPLE_FRAMES), 44);
        Decoded d;
        {
            ConsoleCapture console;
            d.frames = decode_file(out, in, start_s, duration_s);
            d.console = console.str();
        }
        platform_close_input(in);
        platform_close(out);
        std::ifstream f(out_path, std::ios::binary);
        const std::string bytes{std::istreambuf_iterator<char>(f),
                                std::istreambuf_iterator<char>()};
        EXPECT_GE(bytes.size(), 44u);
        d.pcm.resize((bytes.size() - 44) / 2);
        if (!d.pcm.empty()) std::memcpy(d.pcm.data(), bytes.data() + 44, d.pcm.size() * 2);
        return d;
    }

    TempDir temp_{"zltdecode"};
};

}  // namespace zlt
