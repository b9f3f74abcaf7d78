// A long FLAC file decoded by several decoders, segment by segment, must give
// exactly the values one decoder gives, in every way the mix reads a file:
// as integers, as floats for the resampler, mono, looped round its end, and
// when the file is damaged or shorter than its header says.  Segments of a
// few thousand frames make a file of a few seconds hold dozens of them, with
// their edges falling anywhere inside FLAC's own frames.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "audio/audio_reader.h"
#include "audio/audio_test_support.h"

namespace {

/// Everything a source hands on until it ends, fails or max_frames are out.
struct Decoded {
  std::vector<int32_t> values;
  ReadResult last = ReadResult::kFrames;
  std::string error;
};

struct ReadPlan {
  int rate = 44100;  // the output rate; another one resamples
  bool loop = false;
  int threads = 1;
  int segment_frames = DECODER_SEGMENT_FRAMES;
  size_t max_frames = 1u << 30;
  int read_frames = 1237;  // odd, so that reads straddle the segments' edges
};

Decoded decode_all(const std::string& path, const ReadPlan& plan) {
  Decoded d;
  std::string error;
  AudioSource* source = audio_source_open_file(path.c_str(), &error);
  EXPECT_NE(source, nullptr) << error;
  if (!source) return d;
  EXPECT_TRUE(audio_source_set_output_rate(source, plan.rate, &error)) << error;
  audio_source_set_loop(source, plan.loop);
  audio_source_set_decoders(source, plan.threads, plan.segment_frames);
  std::vector<int32_t> chunk(2 * static_cast<size_t>(plan.read_frames));
  size_t frames_out = 0;
  while (frames_out < plan.max_frames) {
    int want = static_cast<int>(std::min<size_t>(
        static_cast<size_t>(plan.read_frames), plan.max_frames - frames_out));
    int got = 0;
    d.last = audio_source_read(source, chunk.data(), want, 0, &got, &d.error);
    if (d.last != ReadResult::kFrames) break;
    d.values.insert(d.values.end(), chunk.begin(), chunk.begin() + 2 * got);
    frames_out += static_cast<size_t>(got);
  }
  audio_source_close(source);
  return d;
}

class SegmentDecodingTest : public ::testing::Test {
 protected:
  void SetUp() override { dir_ = make_temp_dir(); }
  std::string path(const std::string& name) const { return dir_ + "/" + name; }
  // A FLAC file of frames frames of noise, made by sox from raw data.
  std::string flac(const std::string& name, size_t frames, int channels) {
    write_raw16(path(name + ".raw"), noise_samples(frames * channels, 7));
    std::string out = path(name + ".flac");
    EXPECT_TRUE(shell("sox -t raw -r 44100 -e signed -b 16 -c " +
                      std::to_string(channels) + " " + path(name + ".raw") +
                      " " + out));
    return out;
  }
  std::string dir_;
};

// A copy of a FLAC file whose header promises extra frames more than it
// holds: the data ends cleanly before the length the decoders plan for.
std::string promise_more(const std::string& flac, uint64_t extra) {
  // STREAMINFO follows "fLaC" and its block header; its 36-bit total of
  // frames ends the 64 big-endian bits at byte 18.
  uint64_t bits = 0;
  for (int i = 0; i < 8; i++) bits = bits << 8 | static_cast<uint8_t>(flac[18 + i]);
  const uint64_t mask = (uint64_t{1} << 36) - 1;
  bits = (bits & ~mask) | (((bits & mask) + extra) & mask);
  std::string out = flac;
  for (int i = 7; i >= 0; i--, bits >>= 8) out[18 + i] = static_cast<char>(bits & 0xff);
  return out;
}

TEST_F(SegmentDecodingTest, SegmentsJoinToExactlyWhatOneDecoderGives) {
  const std::string stereo = flac("stereo", 100003, 2);
  const std::string mono = flac("mono", 50001, 1);
  // Written to a pipe, sox cannot go back to fill in the length.
  const std::string unsized = path("unsized.flac");
  ASSERT_TRUE(shell("sox -t raw -r 44100 -e signed -b 16 -c 2 " +
                    path("stereo.raw") + " -t flac - | tee " + unsized));
  const std::string overpromising = path("overpromising.flac");
  std::ofstream(overpromising, std::ios::binary)
      << promise_more(slurp(stereo), 30000);
  struct Case {
    const char* what;
    std::string file;
    ReadPlan plan;
  };
  auto plan = [](int rate, bool loop, size_t max_frames) {
    ReadPlan p;
    p.rate = rate;
    p.loop = loop;
    p.max_frames = max_frames;
    return p;
  };
  const Case cases[] = {
      {"integers, to the end", stereo, plan(44100, false, 1u << 30)},
      {"mono", mono, plan(44100, false, 1u << 30)},
      {"floats through the resampler", stereo, plan(48000, false, 1u << 30)},
      {"looped two and a half times", stereo, plan(44100, true, 250000)},
      {"looped through the resampler", mono, plan(22050, true, 70000)},
      {"a header promising more", overpromising, plan(44100, false, 1u << 30)},
      {"a header without the length", unsized, plan(44100, true, 250000)},
      {"a header promising more, looped", overpromising, plan(44100, true, 250000)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Decoded one = decode_all(c.file, c.plan);
    ASSERT_GT(one.values.size(), 40000u);
    for (int segment_frames : {4096, 7919}) {
      ReadPlan many = c.plan;
      many.threads = 3;
      many.segment_frames = segment_frames;
      Decoded joined = decode_all(c.file, many);
      EXPECT_EQ(joined.last, one.last);
      ASSERT_EQ(joined.values.size(), one.values.size()) << segment_frames;
      EXPECT_TRUE(joined.values == one.values)
          << "segments of " << segment_frames << " frames differ";
    }
  }
}

// Damage in the file, or a file cut short of the length its header gives,
// is a fault at the same frame however the reads fall: libsndfile notes it
// with the last frames it decodes, and forgets it by the next read.
TEST_F(SegmentDecodingTest, DamageIsAFaultAtTheSameFrameHoweverTheReadsFall) {
  const std::string good = flac("good", 200000, 2);
  std::string bytes = slurp(good);
  // A run of garbage in the middle: libFLAC loses sync there (or, with
  // sox's white noise, reports an unknown error).
  auto damage = [](std::string data) {
    std::fill(data.begin() + data.size() / 2,
              data.begin() + data.size() / 2 + 20000, '\xff');
    return data;
  };
  std::ofstream(path("damaged.flac"), std::ios::binary) << damage(bytes);
  ASSERT_TRUE(shell("sox -R -n -r 44100 -b 16 -c 2 " + path("white.flac") +
                    " synth 5 whitenoise vol 0.5"));
  std::ofstream(path("faulty.flac"), std::ios::binary)
      << damage(slurp(path("white.flac")));
  std::ofstream(path("short.flac"), std::ios::binary)
      << bytes.substr(0, bytes.size() * 3 / 5);
  for (const char* name : {"damaged.flac", "faulty.flac", "short.flac"}) {
    SCOPED_TRACE(name);
    ReadPlan plan;
    plan.max_frames = 500000;
    plan.read_frames = 8192;  // reads that end where libFLAC's frames end
    Decoded aligned = decode_all(path(name), plan);
    EXPECT_EQ(aligned.last, ReadResult::kError);
    EXPECT_NE(aligned.error.find("flac decoder"), std::string::npos)
        << aligned.error;
    EXPECT_GT(aligned.values.size(), 2 * 90000u);
    struct Variant {
      const char* what;
      int read_frames, threads;
      bool loop;
    };
    const Variant variants[] = {
        {"reads across the fault", 1237, 1, false},
        {"segments", 1237, 4, false},
        {"segments, looped", 8192, 4, true},
    };
    for (const Variant& v : variants) {
      SCOPED_TRACE(v.what);
      ReadPlan other = plan;
      other.read_frames = v.read_frames;
      other.threads = v.threads;
      other.segment_frames = 5000;
      other.loop = v.loop;
      Decoded d = decode_all(path(name), other);
      EXPECT_EQ(d.last, ReadResult::kError);
      EXPECT_EQ(d.error, aligned.error);
      EXPECT_TRUE(d.values == aligned.values)
          << d.values.size() << " values against " << aligned.values.size();
    }
  }
}

}  // namespace
