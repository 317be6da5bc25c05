// The plugin in real GStreamer pipelines, against zltplay's output and the
// library's own decode: decodebin and playbin over every stream family,
// pull and push mode, sample-exact seeks, tags and replay gain, damaged
// frames, the encoder against zltcoder, and the type finder against the
// formats it must leave alone. The streams come from make_fixtures.sh.
#include <gst/app/gstappsink.h>
#include <gst/app/gstappsrc.h>
#include <gst/base/gsttypefindhelper.h>
#include <gst/gst.h>
#include <gst/tag/tag.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <zlt/zlt.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <future>
#include <iterator>
#include <random>
#include <string>
#include <thread>
#include <vector>

#ifndef ZLT_GST_TEST_DATA
#error "ZLT_GST_TEST_DATA must name the fixtures' folder"
#endif

namespace zlt {

namespace {

using Bytes = std::vector<uint8_t>;
using Pcm = std::vector<int16_t>;

std::string data_path(const std::string& name) {
    return std::string(ZLT_GST_TEST_DATA) + "/" + name;
}

Bytes read_bytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

Pcm as_pcm(const Bytes& b) {
    Pcm p(b.size() / 2);
    for (size_t i = 0; i < p.size(); ++i) p[i] = static_cast<int16_t>(b[2 * i] | b[2 * i + 1] << 8);
    return p;
}

struct Decoded {
    Pcm pcm;
    int channels = 0;
    long rate = 0;
    zlt_info info{};
    int64_t damaged = 0;
};

// The library's decode from the start to the end, past damaged frames.
Decoded library_decode(const std::string& path) {
    Decoded d;
    int error = 0;
    zlt_decoder* dec = zlt_decoder_open_file(path.c_str(), &error);
    if (dec == nullptr) {
        ADD_FAILURE() << path << ": " << zlt_strerror(error);
        return d;
    }
    zlt_decoder_get_info(dec, &d.info);
    d.channels = d.info.channels;
    d.rate = d.info.sample_rate;
    std::vector<int16_t> block(4096 * 2);
    for (;;) {
        const long n = zlt_decoder_read_s16(dec, block.data(), 4096);
        if (n == ZLT_ERR_DAMAGED) continue;
        if (n <= 0) break;
        d.pcm.insert(d.pcm.end(), block.begin(), block.begin() + n * d.channels);
    }
    d.damaged = zlt_decoder_damaged_frames(dec);
    zlt_decoder_close(dec);
    return d;
}

// A folder of this process's own, removed at the end.
class TempDir {
public:
    TempDir() {
        std::string pattern = std::string(ZLT_GST_TEST_DATA) + "/run.XXXXXX";
        std::vector<char> buf(pattern.begin(), pattern.end());
        buf.push_back('\0');
        if (mkdtemp(buf.data()) != nullptr) path_ = buf.data();
    }
    ~TempDir() {
        if (!path_.empty()) {
            const std::string cmd = "rm -rf '" + path_ + "'";
            (void)std::system(cmd.c_str());
        }
    }
    std::string file(const std::string& name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

// What a pipeline said on its way to the end.
struct PipelineRun {
    bool eos = false;
    std::string error;
    std::vector<std::string> warnings;
    GstTagList* tags = gst_tag_list_new_empty();
    PipelineRun() = default;
    PipelineRun(const PipelineRun&) = delete;
    PipelineRun& operator=(const PipelineRun&) = delete;
    ~PipelineRun() { gst_tag_list_unref(tags); }
};

std::string message_text(GstMessage* m) {
    GError* err = nullptr;
    gchar* debug = nullptr;
    if (GST_MESSAGE_TYPE(m) == GST_MESSAGE_ERROR) {
        gst_message_parse_error(m, &err, &debug);
    } else {
        gst_message_parse_warning(m, &err, &debug);
    }
    std::string text = std::string(GST_OBJECT_NAME(GST_MESSAGE_SRC(m))) + ": " +
                       (err != nullptr ? err->message : "") + " (" +
                       (debug != nullptr ? debug : "") + ")";
    if (err != nullptr) g_error_free(err);
    g_free(debug);
    return text;
}

// Plays the pipeline to EOS or its first error (30 s at most) and leaves it
// in NULL.
void run_to_end(GstElement* pipeline, PipelineRun* r) {
    GstBus* bus = gst_element_get_bus(pipeline);
    if (gst_element_set_state(pipeline, GST_STATE_PLAYING) == GST_STATE_CHANGE_FAILURE) {
        // The element that refused to start says why on the bus.
        GstMessage* m = gst_bus_timed_pop_filtered(bus, GST_SECOND, GST_MESSAGE_ERROR);
        r->error = m != nullptr ? message_text(m) : "cannot start";
        if (m != nullptr) gst_message_unref(m);
    }
    while (r->error.empty() && !r->eos) {
        GstMessage* m = gst_bus_timed_pop_filtered(
            bus, 30 * GST_SECOND,
            static_cast<GstMessageType>(GST_MESSAGE_EOS | GST_MESSAGE_ERROR | GST_MESSAGE_WARNING |
                                        GST_MESSAGE_TAG));
        if (m == nullptr) {
            r->error = "timeout";
            break;
        }
        switch (GST_MESSAGE_TYPE(m)) {
            case GST_MESSAGE_EOS:
                r->eos = true;
                break;
            case GST_MESSAGE_ERROR:
                r->error = message_text(m);
                break;
            case GST_MESSAGE_WARNING:
                r->warnings.push_back(message_text(m));
                break;
            case GST_MESSAGE_TAG: {
                GstTagList* list = nullptr;
                gst_message_parse_tag(m, &list);
                gst_tag_list_insert(r->tags, list, GST_TAG_MERGE_KEEP);
                gst_tag_list_unref(list);
                break;
            }
            default:
                break;
        }
        gst_message_unref(m);
    }
    gst_element_set_state(pipeline, GST_STATE_NULL);
    gst_object_unref(bus);
}

GstElement* launch(const std::string& description) {
    GError* err = nullptr;
    GstElement* p = gst_parse_launch(description.c_str(), &err);
    if (err != nullptr) {
        ADD_FAILURE() << description << ": " << err->message;
        g_error_free(err);
    }
    return p;
}

void run_description(const std::string& description, PipelineRun* r) {
    GstElement* p = launch(description);
    if (p == nullptr) return;
    run_to_end(p, r);
    gst_object_unref(p);
}

// True when an element made by the factory is in the bin (at any depth).
bool bin_has(GstElement* bin, const char* factory) {
    GstIterator* it = gst_bin_iterate_recurse(GST_BIN(bin));
    GValue v = G_VALUE_INIT;
    bool found = false;
    while (!found && gst_iterator_next(it, &v) == GST_ITERATOR_OK) {
        GstElement* e = GST_ELEMENT(g_value_get_object(&v));
        GstElementFactory* f = gst_element_get_factory(e);
        found = f != nullptr && std::strcmp(GST_OBJECT_NAME(f), factory) == 0;
        g_value_reset(&v);
    }
    g_value_unset(&v);
    gst_iterator_free(it);
    return found;
}

// The next `count` samples (interleaved values: count x channels) from the
// appsink, or fewer at EOS; *first_pts gets the first buffer's time.
Pcm pull(GstElement* appsink, size_t values, GstClockTime* first_pts) {
    Pcm got;
    *first_pts = GST_CLOCK_TIME_NONE;
    while (got.size() < values) {
        GstSample* s = gst_app_sink_try_pull_sample(GST_APP_SINK(appsink), 10 * GST_SECOND);
        if (s == nullptr) break;
        GstBuffer* b = gst_sample_get_buffer(s);
        if (!GST_CLOCK_TIME_IS_VALID(*first_pts)) *first_pts = GST_BUFFER_PTS(b);
        GstMapInfo map;
        gst_buffer_map(b, &map, GST_MAP_READ);
        const auto* v = reinterpret_cast<const int16_t*>(map.data);
        got.insert(got.end(), v, v + map.size / 2);
        gst_buffer_unmap(b, &map);
        gst_sample_unref(s);
    }
    if (got.size() > values) got.resize(values);
    return got;
}

GstClockTime sample_time(uint64_t sample, long rate) {
    return gst_util_uint64_scale_int(sample, GST_SECOND, static_cast<gint>(rate));
}

class GstZlt : public testing::Test {
protected:
    static void SetUpTestSuite() {
        // make_fixtures.sh built this registry with the build tree's plugin.
        setenv("GST_REGISTRY", data_path("registry.bin").c_str(), 1);
        setenv("GST_PLUGIN_PATH", ZLT_GST_PLUGIN_DIR, 1);
        setenv("GST_REGISTRY_FORK", "no", 1);
        gst_init(nullptr, nullptr);
        ASSERT_NE(gst_registry_find_plugin(gst_registry_get(), "zlt"), nullptr)
            << "the plugin is not in the registry";
    }
    TempDir tmp_;
};

// ---- decoding ------------------------------------------------------------------

// Every family zltplay reads, through decodebin (which finds the decoder
// with the type finder) to S16LE: zltplay's samples exactly.
TEST_F(GstZlt, DecodebinGivesZltplaysSamplesForEveryFamily) {
    const char* streams[] = {"std",           "std48", "ape", "id3v1", "id3v2", "sv7",    "sv7_1",
                             "sv7_nogapless", "sv6",   "sv5", "sv4",   "gain",  "mono32k"};
    for (const char* s : streams) {
        SCOPED_TRACE(s);
        const std::string out = tmp_.file(std::string(s) + ".raw");
        PipelineRun r;
        run_description(
            "filesrc location=" + data_path(std::string(s) + ".zlt") +
                " ! decodebin ! audioconvert ! audio/x-raw,format=S16LE ! filesink location=" + out,
            &r);
        ASSERT_TRUE(r.eos) << r.error;
        EXPECT_TRUE(r.warnings.empty()) << r.warnings.front();
        const Bytes expected = read_bytes(data_path(std::string(s) + ".raw"));
        ASSERT_GT(expected.size(), 10000u);
        const Bytes got = read_bytes(out);
        EXPECT_EQ(got.size(), expected.size());
        EXPECT_TRUE(got == expected);
    }
}

// A stream from a source that pushes (a queue between, small blocks): the
// same samples, with an ID3 version 2 tag in front too (the library seeks
// back over what it read ahead).
TEST_F(GstZlt, PushModeGivesTheSameSamples) {
    const char* streams[] = {"std", "id3v2", "sv4", "sv7"};
    for (const char* s : streams) {
        SCOPED_TRACE(s);
        const std::string out = tmp_.file(std::string(s) + ".raw");
        PipelineRun r;
        run_description("filesrc blocksize=3000 location=" + data_path(std::string(s) + ".zlt") +
                            " ! queue ! zltdec ! filesink location=" + out,
                        &r);
        ASSERT_TRUE(r.eos) << r.error;
        EXPECT_TRUE(read_bytes(out) == read_bytes(data_path(std::string(s) + ".raw")));
    }
}

// A source that cannot seek and pushes what it gets (as from a network): the
// whole stream, and seeks refused rather than misplaced.
TEST_F(GstZlt, AStreamFromASourceThatCannotSeekDecodesWhole) {
    GstElement* p = launch(
        "appsrc name=src stream-type=stream format=bytes ! zltdec name=dec ! "
        "appsink name=sink sync=false");
    ASSERT_NE(p, nullptr);
    GstElement* src = gst_bin_get_by_name(GST_BIN(p), "src");
    GstElement* sink = gst_bin_get_by_name(GST_BIN(p), "sink");
    GstElement* dec = gst_bin_get_by_name(GST_BIN(p), "dec");
    ASSERT_EQ(gst_element_set_state(p, GST_STATE_PLAYING), GST_STATE_CHANGE_ASYNC);
    const Bytes stream = read_bytes(data_path("id3v2.zlt"));
    for (size_t at = 0; at < stream.size(); at += 1500) {
        const size_t n = std::min<size_t>(1500, stream.size() - at);
        ASSERT_EQ(
            gst_app_src_push_buffer(GST_APP_SRC(src), gst_buffer_new_memdup(stream.data() + at, n)),
            GST_FLOW_OK);
    }
    ASSERT_EQ(gst_app_src_end_of_stream(GST_APP_SRC(src)), GST_FLOW_OK);
    GstClockTime pts = 0;
    const Pcm got = pull(sink, SIZE_MAX / 4, &pts);
    EXPECT_TRUE(gst_app_sink_is_eos(GST_APP_SINK(sink)));
    EXPECT_TRUE(got == as_pcm(read_bytes(data_path("id3v2.raw"))));

    GstQuery* q = gst_query_new_seeking(GST_FORMAT_TIME);
    ASSERT_TRUE(gst_element_query(dec, q));
    gboolean seekable = TRUE;
    gst_query_parse_seeking(q, nullptr, &seekable, nullptr, nullptr);
    gst_query_unref(q);
    EXPECT_FALSE(seekable);
    EXPECT_FALSE(
        gst_element_seek_simple(dec, GST_FORMAT_TIME, GST_SEEK_FLAG_FLUSH, GST_SECOND / 2));
    gst_element_set_state(p, GST_STATE_NULL);
    gst_object_unref(src);
    gst_object_unref(sink);
    gst_object_unref(dec);
    gst_object_unref(p);
}

// Flushing seeks one after another while the decoder waits on a full
// downstream, then a shutdown with it still waiting, in both modes: no
// seek, EOS or state change may leave a thread waiting for another.
TEST_F(GstZlt, SeekStormsAndShutdownsDoNotHang) {
    const std::string modes[] = {" ! ", " ! queue max-size-bytes=2000 ! "};
    for (const std::string& between : modes) {
        SCOPED_TRACE(between);
        GstElement* p = launch("filesrc blocksize=2000 location=" + data_path("std.zlt") + between +
                               "zltdec ! appsink name=sink sync=false max-buffers=1");
        ASSERT_NE(p, nullptr);
        GstElement* sink = gst_bin_get_by_name(GST_BIN(p), "sink");
        ASSERT_NE(gst_element_set_state(p, GST_STATE_PLAYING), GST_STATE_CHANGE_FAILURE);
        ASSERT_EQ(gst_element_get_state(p, nullptr, nullptr, 10 * GST_SECOND),
                  GST_STATE_CHANGE_SUCCESS);
        for (int i = 0; i < 40; ++i) {
            const gint64 at = (i * 7919 % 1400) * GST_MSECOND;
            EXPECT_TRUE(gst_element_seek_simple(
                p, GST_FORMAT_TIME,
                static_cast<GstSeekFlags>(GST_SEEK_FLAG_FLUSH | GST_SEEK_FLAG_ACCURATE), at));
            if (i % 3 == 0) {
                GstSample* s = gst_app_sink_try_pull_sample(GST_APP_SINK(sink), 5 * GST_SECOND);
                ASSERT_NE(s, nullptr);
                EXPECT_EQ(
                    GST_BUFFER_PTS(gst_sample_get_buffer(s)),
                    sample_time(gst_util_uint64_scale_int_ceil(at, 44100, GST_SECOND), 44100));
                gst_sample_unref(s);
            }
        }
        // To the end, and a seek back after EOS.
        GstClockTime pts = 0;
        (void)pull(sink, SIZE_MAX / 4, &pts);
        EXPECT_TRUE(gst_app_sink_is_eos(GST_APP_SINK(sink)));
        EXPECT_TRUE(gst_element_seek_simple(p, GST_FORMAT_TIME, GST_SEEK_FLAG_FLUSH, 0));
        GstSample* s = gst_app_sink_try_pull_sample(GST_APP_SINK(sink), 5 * GST_SECOND);
        ASSERT_NE(s, nullptr);
        EXPECT_EQ(GST_BUFFER_PTS(gst_sample_get_buffer(s)), 0u);
        gst_sample_unref(s);
        // Down while the decoder waits for room downstream.
        EXPECT_EQ(gst_element_set_state(p, GST_STATE_NULL), GST_STATE_CHANGE_SUCCESS);
        gst_object_unref(sink);
        gst_object_unref(p);
    }
}

// A seek in time, flushing or not, with the SEGMENT flag or a stop, as the
// application sends it to the pipeline.
bool seek(GstElement* p, GstSeekFlags flags, GstClockTime start, GstClockTime stop) {
    return gst_element_seek(p, 1.0, GST_FORMAT_TIME, flags, GST_SEEK_TYPE_SET,
                            static_cast<gint64>(start),
                            GST_CLOCK_TIME_IS_VALID(stop) ? GST_SEEK_TYPE_SET : GST_SEEK_TYPE_NONE,
                            GST_CLOCK_TIME_IS_VALID(stop) ? static_cast<gint64>(stop) : -1);
}

// Launches the description and waits until it has reached state; *sink is
// its appsink named "sink" (a reference).
GstElement* start(const std::string& description, GstState state, GstElement** sink) {
    GstElement* p = launch(description);
    *sink = p != nullptr ? gst_bin_get_by_name(GST_BIN(p), "sink") : nullptr;
    if (p == nullptr || *sink == nullptr) return p;
    gst_element_set_state(p, state);
    EXPECT_EQ(gst_element_get_state(p, nullptr, nullptr, 10 * GST_SECOND),
              GST_STATE_CHANGE_SUCCESS);
    return p;
}

// Down to NULL and gone.
void stop(GstElement* p, GstElement* sink) {
    EXPECT_EQ(gst_element_set_state(p, GST_STATE_NULL), GST_STATE_CHANGE_SUCCESS);
    gst_object_unref(sink);
    gst_object_unref(p);
}

// The time of the appsink's next buffer (5 s at most; NONE without one).
GstClockTime next_pts(GstElement* sink) {
    GstSample* s = gst_app_sink_try_pull_sample(GST_APP_SINK(sink), 5 * GST_SECOND);
    if (s == nullptr) return GST_CLOCK_TIME_NONE;
    const GstClockTime pts = GST_BUFFER_PTS(gst_sample_get_buffer(s));
    gst_sample_unref(s);
    return pts;
}

// A non-flushing seek while the decoder's task is blocked pushing to a sink
// that has prerolled (and holds the task until the application sets it
// playing) returns at once instead of waiting for the task; the decoder
// then goes on with the new segment: the full decode's samples from the
// target on, with their times.
TEST_F(GstZlt, NonFlushingSeekNeverWaitsForAPrerollingSink) {
    const Decoded full = library_decode(data_path("std.zlt"));
    GstElement* sink = nullptr;
    GstElement* p = start("filesrc location=" + data_path("std.zlt") +
                              " ! zltdec ! appsink name=sink sync=false max-buffers=1",
                          GST_STATE_PAUSED, &sink);
    ASSERT_NE(sink, nullptr);
    constexpr GstClockTime target = 900 * GST_MSECOND;
    auto done = std::async(std::launch::async, [p] {
        return seek(p, GST_SEEK_FLAG_ACCURATE, target, GST_CLOCK_TIME_NONE);
    });
    EXPECT_EQ(done.wait_for(std::chrono::seconds(10)), std::future_status::ready)
        << "the seek waited for the task";
    // Playing releases the task (and a seek that waits for it).
    gst_element_set_state(p, GST_STATE_PLAYING);
    EXPECT_TRUE(done.get());
    const uint64_t first = gst_util_uint64_scale_int_ceil(target, 44100, GST_SECOND);
    bool found = false;
    for (int i = 0; i < 40 && !found; ++i) {
        GstSample* s = gst_app_sink_try_pull_sample(GST_APP_SINK(sink), 5 * GST_SECOND);
        ASSERT_NE(s, nullptr);
        GstBuffer* b = gst_sample_get_buffer(s);
        if (GST_BUFFER_PTS(b) == sample_time(first, 44100)) {
            found = true;
            GstMapInfo map;
            gst_buffer_map(b, &map, GST_MAP_READ);
            const auto* v = reinterpret_cast<const int16_t*>(map.data);
            EXPECT_TRUE(std::equal(v, v + map.size / 2, full.pcm.begin() + first * 2));
            gst_buffer_unmap(b, &map);
        }
        gst_sample_unref(s);
    }
    EXPECT_TRUE(found) << "no buffer at the seek's target";
    stop(p, sink);
}

// Seeks of every kind from two threads at once (flushing or not, with the
// SEGMENT flag, with a stop, and with a stop before the start) while the
// application changes between PAUSED and PLAYING and reads a little: every
// seek returns, one without a segment is refused, and the decoder still
// seeks exactly afterwards, in both modes; then down while it waits.
TEST_F(GstZlt, SeekStormsWithNonFlushingSeeksDoNotHang) {
    const std::string modes[] = {" ! ", " ! queue max-size-bytes=2000 ! "};
    for (const std::string& between : modes) {
        SCOPED_TRACE(between);
        GstElement* sink = nullptr;
        GstElement* p = start("filesrc blocksize=2000 location=" + data_path("std.zlt") + between +
                                  "zltdec ! appsink name=sink sync=false max-buffers=1",
                              GST_STATE_PLAYING, &sink);
        ASSERT_NE(sink, nullptr);
        std::atomic<int> wrongly_taken{0};
        auto storm = [p, &wrongly_taken](uint64_t seed) {
            std::mt19937_64 rng(seed);
            for (int i = 0; i < 30; ++i) {
                const GstClockTime at = (rng() % 1400) * GST_MSECOND;
                int flags = (rng() % 2 == 0 ? GST_SEEK_FLAG_FLUSH : 0) | GST_SEEK_FLAG_ACCURATE;
                if (rng() % 5 == 0) flags |= GST_SEEK_FLAG_SEGMENT;
                const int kind = static_cast<int>(rng() % 4);
                const GstClockTime stop = kind == 1   ? at + 200 * GST_MSECOND
                                          : kind == 2 ? at / 2  // before the start
                                                      : GST_CLOCK_TIME_NONE;
                const bool taken = seek(p, static_cast<GstSeekFlags>(flags), at, stop);
                if (kind == 2 && at > 0 && taken) ++wrongly_taken;
            }
        };
        auto a = std::async(std::launch::async, storm, 1);
        auto b = std::async(std::launch::async, storm, 2);
        for (int i = 0; i < 20; ++i) {
            gst_element_set_state(p, i % 2 == 0 ? GST_STATE_PAUSED : GST_STATE_PLAYING);
            GstSample* s = gst_app_sink_try_pull_sample(GST_APP_SINK(sink), 20 * GST_MSECOND);
            if (s != nullptr) gst_sample_unref(s);
        }
        gst_element_set_state(p, GST_STATE_PLAYING);
        const bool returned = a.wait_for(std::chrono::seconds(20)) == std::future_status::ready &&
                              b.wait_for(std::chrono::seconds(20)) == std::future_status::ready;
        EXPECT_TRUE(returned) << "a seek waits for good";
        if (!returned) {
            // Release what may still wait, so that the test ends.
            gst_element_set_state(p, GST_STATE_NULL);
        }
        a.get();
        b.get();
        EXPECT_EQ(wrongly_taken.load(), 0) << "a seek without a segment was taken";
        // Still exact afterwards.
        gst_element_set_state(p, GST_STATE_PLAYING);
        EXPECT_TRUE(seek(p, static_cast<GstSeekFlags>(GST_SEEK_FLAG_FLUSH | GST_SEEK_FLAG_ACCURATE),
                         0, GST_CLOCK_TIME_NONE));
        EXPECT_EQ(next_pts(sink), 0u);
        stop(p, sink);
    }
}

// A seek whose stop lies before its start makes no segment: it is refused
// before anything is flushed (nothing downstream hears of it), in both
// modes; a good seek after it flushes once.
TEST_F(GstZlt, ASeekWithItsStopBeforeItsStartIsRefusedBeforeAnyFlush) {
    const std::string modes[] = {" ! ", " ! queue ! "};
    for (const std::string& between : modes) {
        SCOPED_TRACE(between);
        GstElement* sink = nullptr;
        GstElement* p = start("filesrc location=" + data_path("std.zlt") + between +
                                  "zltdec ! appsink name=sink sync=false max-buffers=2",
                              GST_STATE_PLAYING, &sink);
        ASSERT_NE(sink, nullptr);
        std::atomic<int> flushes{0};
        GstPad* pad = gst_element_get_static_pad(sink, "sink");
        gst_pad_add_probe(
            pad, GST_PAD_PROBE_TYPE_EVENT_FLUSH,
            [](GstPad*, GstPadProbeInfo* info, gpointer user) {
                if (GST_EVENT_TYPE(GST_PAD_PROBE_INFO_EVENT(info)) == GST_EVENT_FLUSH_START)
                    ++*static_cast<std::atomic<int>*>(user);
                return GST_PAD_PROBE_OK;
            },
            &flushes, nullptr);
        gst_object_unref(pad);
        const auto flush = static_cast<GstSeekFlags>(GST_SEEK_FLAG_FLUSH | GST_SEEK_FLAG_ACCURATE);
        EXPECT_FALSE(seek(p, flush, GST_SECOND, GST_SECOND / 2));
        EXPECT_EQ(flushes.load(), 0);
        EXPECT_TRUE(seek(p, flush, GST_SECOND / 2, GST_SECOND));
        EXPECT_EQ(flushes.load(), 1);
        EXPECT_EQ(
            next_pts(sink),
            sample_time(gst_util_uint64_scale_int_ceil(GST_SECOND / 2, 44100, GST_SECOND), 44100));
        stop(p, sink);
    }
}

// A 400 KB stream pushed one byte per buffer (as a network source may):
// the same samples, in time and memory that do not grow with the number of
// buffers (the decoder's queue takes bytes, not buffers).
TEST_F(GstZlt, PushModeTakesTheStreamInOneByteBuffers) {
    const Bytes stream = read_bytes(data_path("long.zlt"));
    ASSERT_GT(stream.size(), 350000u);
    rusage before{};
    getrusage(RUSAGE_SELF, &before);
    GstElement* p = launch(
        "appsrc name=src stream-type=stream format=bytes block=true max-bytes=4096 ! zltdec ! "
        "appsink name=sink sync=false");
    ASSERT_NE(p, nullptr);
    GstElement* src = gst_bin_get_by_name(GST_BIN(p), "src");
    GstElement* sink = gst_bin_get_by_name(GST_BIN(p), "sink");
    gst_element_set_state(p, GST_STATE_PLAYING);
    for (const uint8_t byte : stream) {
        ASSERT_EQ(gst_app_src_push_buffer(GST_APP_SRC(src), gst_buffer_new_memdup(&byte, 1)),
                  GST_FLOW_OK);
    }
    ASSERT_EQ(gst_app_src_end_of_stream(GST_APP_SRC(src)), GST_FLOW_OK);
    GstClockTime pts = 0;
    const Pcm got = pull(sink, SIZE_MAX / 4, &pts);
    EXPECT_TRUE(gst_app_sink_is_eos(GST_APP_SINK(sink)));
    EXPECT_TRUE(got == as_pcm(read_bytes(data_path("long.raw"))));
    rusage after{};
    getrusage(RUSAGE_SELF, &after);
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
    // Peak memory (KiB): the decoded samples in the appsink (3 MB) and the
    // decoder's fixed ring, not a queue entry per buffer.
    EXPECT_LT(after.ru_maxrss - before.ru_maxrss, 64 * 1024);
#endif
    gst_element_set_state(p, GST_STATE_NULL);
    gst_object_unref(src);
    gst_object_unref(sink);
    gst_object_unref(p);
}

TEST_F(GstZlt, PlaybinPlaysALocalFileToTheEnd) {
    GstElement* playbin = gst_element_factory_make("playbin", nullptr);
    ASSERT_NE(playbin, nullptr);
    const std::string out = tmp_.file("playbin.raw");
    GError* err = nullptr;
    GstElement* sink = gst_parse_bin_from_description(
        ("audioconvert ! audio/x-raw,format=S16LE ! filesink location=" + out).c_str(), TRUE, &err);
    ASSERT_NE(sink, nullptr) << (err != nullptr ? err->message : "");
    gchar* uri = gst_filename_to_uri(data_path("std.zlt").c_str(), nullptr);
    g_object_set(playbin, "uri", uri, "audio-sink", sink, "video-sink",
                 gst_element_factory_make("fakesink", nullptr), nullptr);
    g_free(uri);
    // Prerolled: the type finder has led to zltdec.
    gst_element_set_state(playbin, GST_STATE_PAUSED);
    EXPECT_EQ(gst_element_get_state(playbin, nullptr, nullptr, 10 * GST_SECOND),
              GST_STATE_CHANGE_SUCCESS);
    EXPECT_TRUE(bin_has(playbin, "zltdec"));
    PipelineRun r;
    run_to_end(playbin, &r);
    EXPECT_TRUE(r.eos) << r.error;
    EXPECT_TRUE(read_bytes(out) == read_bytes(data_path("std.raw")));
    gst_object_unref(playbin);
}

// The library's damage reports are warnings; decoding goes on after the
// damaged frame (with its silence), to the stream's full length.
TEST_F(GstZlt, ADamagedFrameIsAWarningAndDecodingGoesOn) {
    const std::string out = tmp_.file("damaged.raw");
    PipelineRun r;
    run_description(
        "filesrc location=" + data_path("damaged.zlt") +
            " ! decodebin ! audioconvert ! audio/x-raw,format=S16LE ! filesink location=" + out,
        &r);
    ASSERT_TRUE(r.eos) << r.error;
    ASSERT_EQ(r.warnings.size(), 1u);
    EXPECT_NE(r.warnings[0].find("Frame 13 of 30 is damaged"), std::string::npos) << r.warnings[0];
    const Decoded lib = library_decode(data_path("damaged.zlt"));
    EXPECT_EQ(lib.damaged, 1);
    EXPECT_EQ(lib.pcm.size(), 30u * 1152 * 2);
    EXPECT_TRUE(as_pcm(read_bytes(out)) == lib.pcm);
}

// Inputs zltdec cannot decode: an error that says why, and no hang.
TEST_F(GstZlt, InputsThatAreNoStreamEndInAnErrorThatSaysWhy) {
    struct Case {
        const char* file;
        const char* says;
    };
    const Case cases[] = {
        {"plain.wav", "Microsoft WAVE"}, {"plain.flac", "FLAC"},
        {"foreign_lpac.bin", "LPAC"},    {"foreign_mpeg_layer3.bin", "MPEG Layer 3"},
        {"sv7_2.zlt", "version 7.2"},    {"in.wav", "Microsoft WAVE"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        PipelineRun r;
        run_description("filesrc location=" + data_path(c.file) + " ! zltdec ! fakesink", &r);
        EXPECT_FALSE(r.eos);
        EXPECT_NE(r.error.find(c.says), std::string::npos) << r.error;
    }
    // Inside decodebin (the type finder claims the stream, the decoder
    // refuses it while decodebin sets it up): decodebin's error names ours.
    PipelineRun r;
    run_description("filesrc location=" + data_path("sv7_2.zlt") + " ! decodebin ! fakesink", &r);
    EXPECT_FALSE(r.eos);
    EXPECT_NE(r.error.find("version 7.2"), std::string::npos) << r.error;
}

// ---- seeking -------------------------------------------------------------------

// Flushing, accurate seeks forwards, backwards, to an odd time, to the
// start and near the end: each gives exactly the samples of a decode from
// the start from ceil(t x rate) on, with that sample's time; a seek with a
// stop ends exactly there. Duration and position queries agree.
void check_seeks(const std::string& description, const std::string& stream) {
    const Decoded full = library_decode(stream);
    ASSERT_GT(full.pcm.size(), 0u);
    const long rate = full.rate;
    const size_t ch = static_cast<size_t>(full.channels);
    const uint64_t length = full.pcm.size() / ch;
    GstElement* p = launch(description);
    ASSERT_NE(p, nullptr);
    GstElement* sink = gst_bin_get_by_name(GST_BIN(p), "sink");
    GstElement* dec = gst_bin_get_by_name(GST_BIN(p), "dec");
    ASSERT_NE(sink, nullptr);
    ASSERT_NE(dec, nullptr);
    ASSERT_NE(gst_element_set_state(p, GST_STATE_PLAYING), GST_STATE_CHANGE_FAILURE);
    ASSERT_EQ(gst_element_get_state(p, nullptr, nullptr, 10 * GST_SECOND),
              GST_STATE_CHANGE_SUCCESS);

    gint64 duration = -1;
    EXPECT_TRUE(gst_element_query_duration(p, GST_FORMAT_TIME, &duration));
    EXPECT_EQ(duration, static_cast<gint64>(sample_time(length, rate)));
    EXPECT_TRUE(gst_element_query_duration(dec, GST_FORMAT_DEFAULT, &duration));
    EXPECT_EQ(duration, static_cast<gint64>(length));

    struct Seek {
        uint64_t sample;  // the first sample expected
        GstClockTime at;  // the time asked
    };
    const uint64_t odd = length / 5 + 7;
    const Seek seeks[] = {
        {length / 2, sample_time(length / 2, rate)},
        {length / 10, sample_time(length / 10, rate)},
        {odd + 1, sample_time(odd, rate) + 1},  // just after a sample's time: the next one
        {0, 0},
        {length - 300, sample_time(length - 300, rate)},
        {length / 3, sample_time(length / 3, rate)},
    };
    for (const Seek& s : seeks) {
        SCOPED_TRACE(testing::Message() << "seek to sample " << s.sample);
        ASSERT_TRUE(gst_element_seek(
            p, 1.0, GST_FORMAT_TIME,
            static_cast<GstSeekFlags>(GST_SEEK_FLAG_FLUSH | GST_SEEK_FLAG_ACCURATE),
            GST_SEEK_TYPE_SET, static_cast<gint64>(s.at), GST_SEEK_TYPE_NONE, -1));
        GstClockTime pts = 0;
        const size_t want = std::min<uint64_t>(6000, length - s.sample) * ch;
        const Pcm got = pull(sink, want, &pts);
        EXPECT_EQ(pts, sample_time(s.sample, rate));
        ASSERT_EQ(got.size(), want);
        EXPECT_TRUE(std::equal(got.begin(), got.end(),
                               full.pcm.begin() + static_cast<long>(s.sample * ch)));
        // The decoder's position: the end of what it has pushed since.
        gint64 position = -1;
        EXPECT_TRUE(gst_element_query_position(dec, GST_FORMAT_TIME, &position));
        EXPECT_GT(position, static_cast<gint64>(sample_time(s.sample, rate)));
    }

    // A stretch with a stop: its samples and no more.
    const uint64_t from = length / 4;
    const uint64_t to = length / 4 + 5000;
    ASSERT_TRUE(
        gst_element_seek(p, 1.0, GST_FORMAT_TIME,
                         static_cast<GstSeekFlags>(GST_SEEK_FLAG_FLUSH | GST_SEEK_FLAG_ACCURATE),
                         GST_SEEK_TYPE_SET, static_cast<gint64>(sample_time(from, rate)),
                         GST_SEEK_TYPE_SET, static_cast<gint64>(sample_time(to, rate))));
    GstClockTime pts = 0;
    const Pcm stretch = pull(sink, length * ch, &pts);
    EXPECT_EQ(stretch.size(), (to - from) * ch);
    EXPECT_TRUE(std::equal(stretch.begin(), stretch.end(),
                           full.pcm.begin() + static_cast<long>(from * ch)));
    EXPECT_TRUE(gst_app_sink_is_eos(GST_APP_SINK(sink)));

    gst_element_set_state(p, GST_STATE_NULL);
    gst_object_unref(sink);
    gst_object_unref(dec);
    gst_object_unref(p);
}

TEST_F(GstZlt, SeeksAreSampleExactInPullMode) {
    for (const char* s : {"std", "sv7", "sv5"}) {
        SCOPED_TRACE(s);
        check_seeks("filesrc location=" + data_path(std::string(s) + ".zlt") +
                        " ! zltdec name=dec ! appsink name=sink sync=false max-buffers=4",
                    data_path(std::string(s) + ".zlt"));
    }
}

TEST_F(GstZlt, SeeksAreSampleExactInPushMode) {
    check_seeks("filesrc location=" + data_path("std.zlt") +
                    " ! queue ! zltdec name=dec ! appsink name=sink sync=false max-buffers=4",
                data_path("std.zlt"));
}

// ---- tags --------------------------------------------------------------------

std::string tag_string(const GstTagList* t, const char* tag) {
    gchar* v = nullptr;
    if (!gst_tag_list_get_string(t, tag, &v)) return "(none)";
    std::string s = v;
    g_free(v);
    return s;
}

TEST_F(GstZlt, TagsOfApeAndId3v1TagsAppearInTagMessages) {
    struct Case {
        const char* stream;
        const char* title;
        const char* artist;
        const char* album;
        int year;
        const char* comment;
        guint track;
        const char* genre;
    };
    const Case cases[] = {
        {"ape", "A Title", "An Artist", "The Album", 2003, "Some comment", 7, "Rock"},
        {"id3v1", "Id3 Title", "Id3 Artist", "Id3 Album", 1999, "Id3 comment", 5, "Jazz"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.stream);
        PipelineRun r;
        run_description("filesrc location=" + data_path(std::string(c.stream) + ".zlt") +
                            " ! decodebin ! fakesink",
                        &r);
        ASSERT_TRUE(r.eos) << r.error;
        EXPECT_EQ(tag_string(r.tags, GST_TAG_TITLE), c.title);
        EXPECT_EQ(tag_string(r.tags, GST_TAG_ARTIST), c.artist);
        EXPECT_EQ(tag_string(r.tags, GST_TAG_ALBUM), c.album);
        EXPECT_EQ(tag_string(r.tags, GST_TAG_COMMENT), c.comment);
        EXPECT_EQ(tag_string(r.tags, GST_TAG_GENRE), c.genre);
        EXPECT_EQ(tag_string(r.tags, GST_TAG_AUDIO_CODEC), "ZLT");
        guint track = 0;
        EXPECT_TRUE(gst_tag_list_get_uint(r.tags, GST_TAG_TRACK_NUMBER, &track));
        EXPECT_EQ(track, c.track);
        GstDateTime* date = nullptr;
        ASSERT_TRUE(gst_tag_list_get_date_time(r.tags, GST_TAG_DATE_TIME, &date));
        EXPECT_EQ(gst_date_time_get_year(date), c.year);
        gst_date_time_unref(date);
    }
}

// Header gains in hundredths of a dB and peaks on the 16-bit scale become
// the standard replay-gain tags (dB, and peaks on 0..1); a stream whose
// header has none gets none.
TEST_F(GstZlt, HeaderReplayGainBecomesTheReplayGainTags) {
    PipelineRun r;
    run_description("filesrc location=" + data_path("gain.zlt") + " ! decodebin ! fakesink", &r);
    ASSERT_TRUE(r.eos) << r.error;
    gdouble v = 0;
    ASSERT_TRUE(gst_tag_list_get_double(r.tags, GST_TAG_TRACK_GAIN, &v));
    EXPECT_DOUBLE_EQ(v, -6.20);
    ASSERT_TRUE(gst_tag_list_get_double(r.tags, GST_TAG_ALBUM_GAIN, &v));
    EXPECT_DOUBLE_EQ(v, -5.10);
    ASSERT_TRUE(gst_tag_list_get_double(r.tags, GST_TAG_TRACK_PEAK, &v));
    EXPECT_DOUBLE_EQ(v, 29491 / 32768.0);
    ASSERT_TRUE(gst_tag_list_get_double(r.tags, GST_TAG_ALBUM_PEAK, &v));
    EXPECT_DOUBLE_EQ(v, 31130 / 32768.0);

    PipelineRun plain;
    run_description("filesrc location=" + data_path("std.zlt") + " ! decodebin ! fakesink", &plain);
    ASSERT_TRUE(plain.eos) << plain.error;
    EXPECT_FALSE(gst_tag_list_get_double(plain.tags, GST_TAG_TRACK_GAIN, &v));
    EXPECT_FALSE(gst_tag_list_get_double(plain.tags, GST_TAG_TRACK_PEAK, &v));
}

// ---- encoding ------------------------------------------------------------------

// A WAVE file through wavparse and zltenc: zltcoder's stream of it, byte for
// byte, for a profile, another, and a profile with a quality after it.
TEST_F(GstZlt, EncoderMatchesZltcoderByteForByte) {
    struct Case {
        const char* input;
        const char* properties;
        const char* zltcoders;
    };
    const Case cases[] = {
        {"in.wav", "profile=standard", "std.zlt"},
        {"in.wav", "profile=insane", "insane.zlt"},
        {"in.wav", "profile=thumb quality=3.5", "q35.zlt"},
        {"in48.wav", "", "std48.zlt"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.properties);
        const std::string out = tmp_.file("enc.zlt");
        PipelineRun r;
        run_description("filesrc location=" + data_path(c.input) + " ! wavparse ! zltenc " +
                            c.properties + " ! filesink location=" + out,
                        &r);
        ASSERT_TRUE(r.eos) << r.error;
        const Bytes expected = read_bytes(data_path(c.zltcoders));
        const Bytes got = read_bytes(out);
        EXPECT_EQ(got.size(), expected.size());
        EXPECT_TRUE(got == expected);
    }
}

// audiotestsrc into zltenc and a file: the stream decodes to exactly the
// samples given, with the header's final count (downstream could seek),
// for 16-bit stereo and for float mono at another rate.
TEST_F(GstZlt, EncodedStreamsDecodeToTheirInputLength) {
    struct Case {
        const char* caps;
        int buffers;
        int per_buffer;
        long rate;
    };
    const Case cases[] = {
        {"audio/x-raw,format=S16LE,rate=44100,channels=2", 20, 1000, 44100},
        {"audio/x-raw,format=F32LE,rate=32000,channels=1", 7, 1024, 32000},
        {"audio/x-raw,format=S16LE,rate=22050,channels=1", 3, 384, 22050},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.caps);
        const std::string out = tmp_.file("test.zlt");
        PipelineRun r;
        run_description("audiotestsrc wave=ticks num-buffers=" + std::to_string(c.buffers) +
                            " samplesperbuffer=" + std::to_string(c.per_buffer) + " ! " + c.caps +
                            " ! zltenc profile=standard ! filesink location=" + out,
                        &r);
        ASSERT_TRUE(r.eos) << r.error;
        const Decoded d = library_decode(out);
        const uint64_t samples = static_cast<uint64_t>(c.buffers) * c.per_buffer;
        EXPECT_EQ(d.info.length, static_cast<int64_t>(samples));
        EXPECT_EQ(d.info.length_exact, 1);
        EXPECT_EQ(d.info.frame_count, static_cast<int64_t>((samples + 1151) / 1152));
        EXPECT_EQ(d.info.sample_rate, c.rate);
        EXPECT_EQ(d.pcm.size(), samples * 2);
        EXPECT_EQ(d.damaged, 0);
    }
}

// Float input far beyond full scale (audioamplify without clipping, up to
// near the largest float) is taken: the encoder clips it, the stream is
// sound and has the input's length (the sanitizer builds check that no
// conversion on the way is undefined).
TEST_F(GstZlt, EncoderTakesFloatsFarBeyondFullScale) {
    for (const char* amplification : {"1e30", "3.4e38"}) {
        SCOPED_TRACE(amplification);
        const std::string out = tmp_.file("loud.zlt");
        PipelineRun r;
        run_description(std::string("audiotestsrc wave=sine num-buffers=10 samplesperbuffer=1000 ! "
                                    "audio/x-raw,format=F32LE,rate=44100,channels=2 ! "
                                    "audioamplify clipping-method=none amplification=") +
                            amplification + " ! zltenc ! filesink location=" + out,
                        &r);
        ASSERT_TRUE(r.eos) << r.error;
        const Decoded d = library_decode(out);
        EXPECT_EQ(d.damaged, 0);
        EXPECT_EQ(d.info.length, 10000);
        EXPECT_EQ(d.pcm.size(), 10000u * 2);
    }
}

// A flushing seek upstream of the encoder (the base class drains and
// forgets what it gave): the stream goes on and stays sound.
TEST_F(GstZlt, EncoderSurvivesAFlushingSeekUpstream) {
    const std::string out = tmp_.file("seeked.zlt");
    GstElement* p = launch(
        "audiotestsrc wave=ticks num-buffers=60 samplesperbuffer=1000 ! zltenc ! "
        "filesink location=" +
        out);
    ASSERT_NE(p, nullptr);
    gst_element_set_state(p, GST_STATE_PAUSED);
    ASSERT_EQ(gst_element_get_state(p, nullptr, nullptr, 10 * GST_SECOND),
              GST_STATE_CHANGE_SUCCESS);
    EXPECT_TRUE(gst_element_seek_simple(p, GST_FORMAT_TIME, GST_SEEK_FLAG_FLUSH, GST_SECOND / 2));
    PipelineRun r;
    run_to_end(p, &r);
    gst_object_unref(p);
    ASSERT_TRUE(r.eos) << r.error;
    const Decoded d = library_decode(out);
    EXPECT_EQ(d.damaged, 0);
    EXPECT_GT(d.pcm.size(), 0u);
    EXPECT_EQ(d.info.length_exact, 1);
    EXPECT_EQ(static_cast<size_t>(d.info.length) * 2, d.pcm.size());
}

// When downstream cannot seek (an appsink) the header keeps what it had at
// the start, as for a pipe; all other bytes are those of the file.
TEST_F(GstZlt, HeaderStaysAsForAPipeWhenDownstreamCannotSeek) {
    const std::string src =
        "audiotestsrc wave=ticks num-buffers=12 samplesperbuffer=1000 ! zltenc ! ";
    const std::string out = tmp_.file("seekable.zlt");
    PipelineRun r;
    run_description(src + "filesink location=" + out, &r);
    ASSERT_TRUE(r.eos) << r.error;
    const Bytes file = read_bytes(out);

    GstElement* p = launch(src + "appsink name=sink sync=false");
    ASSERT_NE(p, nullptr);
    GstElement* sink = gst_bin_get_by_name(GST_BIN(p), "sink");
    ASSERT_EQ(gst_element_set_state(p, GST_STATE_PLAYING), GST_STATE_CHANGE_ASYNC);
    Bytes piped;
    for (GstSample* s;
         (s = gst_app_sink_try_pull_sample(GST_APP_SINK(sink), 10 * GST_SECOND)) != nullptr;) {
        GstMapInfo map;
        GstBuffer* b = gst_sample_get_buffer(s);
        gst_buffer_map(b, &map, GST_MAP_READ);
        piped.insert(piped.end(), map.data, map.data + map.size);
        gst_buffer_unmap(b, &map);
        gst_sample_unref(s);
    }
    EXPECT_TRUE(gst_app_sink_is_eos(GST_APP_SINK(sink)));
    gst_element_set_state(p, GST_STATE_NULL);
    gst_object_unref(sink);
    gst_object_unref(p);

    ASSERT_EQ(piped.size(), file.size());
    // The frame count (bytes 8..11) and last-frame length (22..23) of an
    // input of unknown length, then the final ones.
    const Bytes unknown_count = {0xFF, 0xFF, 0xFF, 0xFE};
    EXPECT_TRUE(std::equal(unknown_count.begin(), unknown_count.end(), piped.begin() + 8));
    EXPECT_EQ(file[8] << 24 | file[9] << 16 | file[10] << 8 | file[11], 11);  // ceil(12000 / 1152)
    EXPECT_EQ(file[22] << 8 | file[23], 12000 - 10 * 1152);
    for (size_t i = 0; i < file.size(); ++i) {
        if ((i >= 8 && i < 12) || (i >= 22 && i < 24)) continue;
        ASSERT_EQ(piped[i], file[i]) << "byte " << i;
    }
}

// Upstream tags (taginject) and the application's (the tag setter) go into
// the APE tag under zltcoder's keys.
TEST_F(GstZlt, TagsGoIntoTheApeTag) {
    const std::string out = tmp_.file("tagged.zlt");
    GstElement* p = launch(
        "audiotestsrc num-buffers=4 ! taginject "
        "tags=\"title=Injected,artist=Someone,track-number=(uint)3\" ! "
        "zltenc name=enc ! filesink location=" +
        out);
    ASSERT_NE(p, nullptr);
    GstElement* enc = gst_bin_get_by_name(GST_BIN(p), "enc");
    GstDateTime* date = gst_date_time_new_y(2011);
    gst_tag_setter_add_tags(GST_TAG_SETTER(enc), GST_TAG_MERGE_REPLACE, GST_TAG_ALBUM,
                            "From The App", GST_TAG_GENRE, "Jazz", GST_TAG_DATE_TIME, date,
                            nullptr);
    gst_date_time_unref(date);
    gst_object_unref(enc);
    PipelineRun r;
    run_to_end(p, &r);
    gst_object_unref(p);
    ASSERT_TRUE(r.eos) << r.error;

    int error = 0;
    zlt_decoder* d = zlt_decoder_open_file(out.c_str(), &error);
    ASSERT_NE(d, nullptr);
    std::vector<std::string> items;
    for (int i = 0; i < zlt_decoder_tag_count(d); ++i) {
        const char* key = nullptr;
        const char* value = nullptr;
        ASSERT_EQ(zlt_decoder_tag(d, i, &key, &value), ZLT_OK);
        items.push_back(std::string(key) + "=" + value);
    }
    zlt_decoder_close(d);
    std::sort(items.begin(), items.end());
    const std::vector<std::string> expected = {"Album=From The App", "Artist=Someone", "Genre=Jazz",
                                               "Title=Injected",     "Track=3",        "Year=2011"};
    EXPECT_EQ(items, expected);
}

// ---- type finding ----------------------------------------------------------------

// A GstTypeFind over a block of bytes that records the best suggestion.
struct Finder {
    Bytes data;
    guint probability = 0;
    GstCaps* caps = nullptr;
    ~Finder() {
        if (caps != nullptr) gst_caps_unref(caps);
    }
};

const guint8* finder_peek(gpointer user, gint64 offset, guint size) {
    auto* f = static_cast<Finder*>(user);
    const gint64 n = static_cast<gint64>(f->data.size());
    if (offset < 0) offset += n;
    if (offset < 0 || offset + static_cast<gint64>(size) > n) return nullptr;
    return f->data.data() + offset;
}

void finder_suggest(gpointer user, guint probability, GstCaps* caps) {
    auto* f = static_cast<Finder*>(user);
    if (probability <= f->probability) return;
    f->probability = probability;
    if (f->caps != nullptr) gst_caps_unref(f->caps);
    f->caps = gst_caps_ref(caps);
}

guint64 finder_length(gpointer user) {
    return static_cast<Finder*>(user)->data.size();
}

// Runs the plugin's type finder alone on the file.
void find_with_ours(Finder* f, const std::string& path) {
    f->data = read_bytes(path);
    GstPluginFeature* feature = gst_registry_lookup_feature(gst_registry_get(), "audio/x-zlt");
    ASSERT_NE(feature, nullptr);
    GstTypeFind tf{};
    tf.peek = finder_peek;
    tf.suggest = finder_suggest;
    tf.data = f;
    tf.get_length = finder_length;
    gst_type_find_factory_call_function(GST_TYPE_FIND_FACTORY(feature), &tf);
    gst_object_unref(feature);
}

// What all of GStreamer's type finders make of the file.
std::string find_with_all(const std::string& path) {
    const Bytes b = read_bytes(path);
    GstCaps* caps = gst_type_find_helper_for_data(nullptr, b.data(), b.size(), nullptr);
    if (caps == nullptr) return "(none)";
    std::string name = gst_structure_get_name(gst_caps_get_structure(caps, 0));
    gst_caps_unref(caps);
    return name;
}

TEST_F(GstZlt, TypeFinderClaimsEveryFamilyWithItsVersion) {
    struct Case {
        const char* stream;
        int version;
        guint probability;
    };
    const Case cases[] = {
        {"std.zlt", 255, GST_TYPE_FIND_MAXIMUM},     {"id3v2.zlt", 255, GST_TYPE_FIND_MAXIMUM},
        {"mono32k.zlt", 255, GST_TYPE_FIND_MAXIMUM}, {"sv7.zlt", 7, GST_TYPE_FIND_MAXIMUM},
        {"sv7_1.zlt", 23, GST_TYPE_FIND_MAXIMUM},    {"sv6.zlt", 6, GST_TYPE_FIND_LIKELY},
        {"sv5.zlt", 5, GST_TYPE_FIND_LIKELY},        {"sv4.zlt", 4, GST_TYPE_FIND_LIKELY},
        {"sv7_2.zlt", 0x27, GST_TYPE_FIND_LIKELY},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.stream);
        Finder f;
        find_with_ours(&f, data_path(c.stream));
        ASSERT_NE(f.caps, nullptr);
        const GstStructure* s = gst_caps_get_structure(f.caps, 0);
        EXPECT_STREQ(gst_structure_get_name(s), "audio/x-zlt");
        int version = 0;
        EXPECT_TRUE(gst_structure_get_int(s, "stream-version", &version));
        EXPECT_EQ(version, c.version);
        EXPECT_EQ(f.probability, c.probability);
        if (std::strcmp(c.stream, "id3v2.zlt") != 0) {
            EXPECT_EQ(find_with_all(data_path(c.stream)), "audio/x-zlt");
        }
    }
}

// The formats the player refuses by their first bytes, and ordinary WAVE,
// FLAC, Ogg and MP3 files (with and without an ID3 version 2 tag): the type
// finder suggests nothing, and they keep their own types.
TEST_F(GstZlt, TypeFinderLeavesOtherFormatsAlone) {
    struct Case {
        const char* file;
        const char* type;  // nullptr: any but audio/x-zlt
    };
    const Case cases[] = {
        {"plain.wav", "audio/x-wav"},         {"plain.flac", "audio/x-flac"},
        {"plain.ogg", "audio/ogg"},           {"plain.mp3", "audio/mpeg"},
        {"id3.mp3", "application/x-id3"},     {"foreign_lpac.bin", nullptr},
        {"foreign_dts.bin", nullptr},         {"foreign_szip.bin", nullptr},
        {"foreign_monkeys.bin", nullptr},     {"foreign_rkau.bin", nullptr},
        {"foreign_shorten.bin", nullptr},     {"foreign_adif.bin", nullptr},
        {"foreign_flac.bin", nullptr},        {"foreign_riff.bin", nullptr},
        {"foreign_ogg.bin", nullptr},         {"foreign_mpeg_system.bin", nullptr},
        {"foreign_wma.bin", nullptr},         {"foreign_realaudio.bin", nullptr},
        {"foreign_ac3.bin", nullptr},         {"foreign_mpeg_layer1.bin", nullptr},
        {"foreign_mpeg_layer2.bin", nullptr}, {"foreign_mpeg_layer3.bin", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        Finder f;
        find_with_ours(&f, data_path(c.file));
        EXPECT_EQ(f.caps, nullptr);
        const std::string all = find_with_all(data_path(c.file));
        EXPECT_NE(all, "audio/x-zlt");
        if (c.type != nullptr) {
            EXPECT_EQ(all, c.type);
        }
    }
}

}  // namespace

}  // namespace zlt
