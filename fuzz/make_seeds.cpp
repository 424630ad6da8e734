// Writes the fuzz targets' seed corpora: small MP3 files made with LAME and
// tagged with TagLib, and small WAV files in many layouts made with libsndfile.
// Run it from the fuzz build to make them anew:
//   build/fuzz/fuzz/vantor-make-seeds fuzz/corpus
// The output depends only on the libraries' versions.
#include <lame/lame.h>
#include <sndfile.h>
#include <taglib/apetag.h>
#include <taglib/id3v1tag.h>
#include <taglib/id3v2tag.h>
#include <taglib/mpegfile.h>
#include <taglib/tstring.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

// Set by any failed check and turned into exit status 1 at the end; the run goes on after a
// failure so that every problem is reported.
bool failed = false;

void check(bool ok, const std::string &what)
{
    if (!ok) {
        std::fprintf(stderr, "make_seeds: %s\n", what.c_str());
        failed = true;
    }
}

// Interleaved 16-bit sine, channel c at 440 × (1 + 0.5c) Hz: 440 and 660 Hz for stereo, up to 1540
// Hz for six channels. The amplitude of 12000 stays well inside the short range, so nothing clips.
std::vector<short> tone(int rate, int channels, int frames)
{
    std::vector<short> samples(size_t(frames) * channels);
    for (int i = 0; i < frames; ++i)
        for (int c = 0; c < channels; ++c)
            samples[size_t(i) * channels + c] = short(12000 * std::sin(2 * M_PI * 440.0 * (1 + c * 0.5) * i / rate));
    return samples;
}

// The fields are filled by position in main, as {rate, channels, frames, kbps, vbr, xing}, so
// their order must not change; kbps is ignored when vbr is set.
struct Mp3Options {
    int rate = 44100;
    int channels = 2;
    int frames = 4410;
    int kbps = 32;
    bool vbr = false;
    bool xing = true;
};

std::vector<unsigned char> encodeMp3(const Mp3Options &o)
{
    lame_global_flags *gf = lame_init();
    lame_set_in_samplerate(gf, o.rate);
    lame_set_out_samplerate(gf, o.rate);
    lame_set_num_channels(gf, o.channels);
    lame_set_mode(gf, o.channels == 1 ? MONO : JOINT_STEREO);
    // Without the automatic ID3 tag, the only tags are the ones tagMp3 adds, so "untagged" seeds
    // really carry none.
    lame_set_write_id3tag_automatic(gf, 0);
    lame_set_bWriteVbrTag(gf, o.xing ? 1 : 0);
    if (o.vbr) {
        lame_set_VBR(gf, vbr_default);
        lame_set_VBR_quality(gf, 7);
    } else {
        lame_set_brate(gf, o.kbps);
    }
    std::vector<unsigned char> out;
    // LAME refuses rate and bitrate pairs it cannot encode; the empty vector then becomes an empty
    // file, and the flag marks the run as failed.
    if (lame_init_params(gf) < 0) {
        check(false, "LAME refused the settings");
        lame_close(gf);
        return out;
    }
    std::vector<short> pcm = tone(o.rate, o.channels, o.frames);
    // LAME's stated worst case for one call is 1.25 × samples + 7200 bytes; 4410 frames give 5512
    // + 7200 + 16384 = 29096 bytes, and flush and the tag frame reuse the same buffer.
    std::vector<unsigned char> buffer(size_t(o.frames) * 5 / 4 + 7200 + 16384);
    // Mono goes in as one channel with no right buffer; anything else goes in as interleaved
    // stereo.
    int n = o.channels == 1
        ? lame_encode_buffer(gf, pcm.data(), nullptr, o.frames, buffer.data(), int(buffer.size()))
        : lame_encode_buffer_interleaved(gf, pcm.data(), o.frames, buffer.data(), int(buffer.size()));
    check(n >= 0, "LAME could not encode");
    // A negative result appends nothing, so a failed encode leaves a shorter file instead of a bad
    // range.
    out.insert(out.end(), buffer.begin(), buffer.begin() + std::max(n, 0));
    n = lame_encode_flush(gf, buffer.data(), int(buffer.size()));
    out.insert(out.end(), buffer.begin(), buffer.begin() + std::max(n, 0));
    // With the VBR tag on, LAME leaves a placeholder first frame; the finished Xing/LAME frame
    // overwrites those leading bytes once all frame counts are known.
    if (o.xing) {
        const size_t tagSize = lame_get_lametag_frame(gf, buffer.data(), buffer.size());
        check(tagSize > 0 && tagSize <= out.size(), "no Xing/LAME header frame");
        std::copy(buffer.begin(), buffer.begin() + std::min(tagSize, out.size()), out.begin());
    }
    lame_close(gf);
    return out;
}

void writeBytes(const fs::path &path, const std::vector<unsigned char> &bytes)
{
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f.write(reinterpret_cast<const char *>(bytes.data()), std::streamsize(bytes.size()));
    check(bool(f), "cannot write " + path.string());
}

enum TagKind { NoTag, Id3v24Utf8, Id3v23Utf16, Id3v1Only, ApeOnly, AllThree };

void tagMp3(const fs::path &path, TagKind kind)
{
    if (kind == NoTag)
        return;
    // The second argument skips reading audio properties; only the tags are written.
    TagLib::MPEG::File file(path.c_str(), false);
    check(file.isValid(), "TagLib cannot open " + path.string());
    const TagLib::String artist(reinterpret_cast<const char *>(u8"Ärtist Ωμέγα"), TagLib::String::UTF8);
    const TagLib::String title(reinterpret_cast<const char *>(u8"Tïtle - 曲名"), TagLib::String::UTF8);
    int tags = 0;
    // Used only when an ID3v2 tag is saved: 4 unless the UTF-16 case asks for 3.
    int version = 4;
    switch (kind) {
    case Id3v24Utf8:
        // The default encoding lives on the shared frame factory, so every ID3v2 case sets its own
        // before writing.
        TagLib::ID3v2::FrameFactory::instance()->setDefaultTextEncoding(TagLib::String::UTF8);
        tags = TagLib::MPEG::File::ID3v2;
        break;
    case Id3v23Utf16:
        TagLib::ID3v2::FrameFactory::instance()->setDefaultTextEncoding(TagLib::String::UTF16);
        tags = TagLib::MPEG::File::ID3v2;
        version = 3;
        break;
    case Id3v1Only:
        tags = TagLib::MPEG::File::ID3v1;
        break;
    case ApeOnly:
        tags = TagLib::MPEG::File::APE;
        break;
    case AllThree:
        TagLib::ID3v2::FrameFactory::instance()->setDefaultTextEncoding(TagLib::String::Latin1);
        tags = TagLib::MPEG::File::AllTags;
        break;
    case NoTag:
        break;
    }
    if (tags & TagLib::MPEG::File::ID3v2) {
        file.ID3v2Tag(true)->setArtist(artist);
        file.ID3v2Tag(true)->setTitle(title);
    }
    if (tags & TagLib::MPEG::File::APE) {
        file.APETag(true)->setArtist(artist);
        // In the all-three file the APE title differs from the ID3v2 one, so the two tags can be
        // told apart.
        file.APETag(true)->setTitle(kind == AllThree ? TagLib::String("APE title") : title);
    }
    if (tags & TagLib::MPEG::File::ID3v1) {
        // ID3v1 holds only single-byte text, so it gets plain ASCII.
        file.ID3v1Tag(true)->setArtist("Latin artist");
        file.ID3v1Tag(true)->setTitle("Latin title");
    }
    // StripNone keeps tags that are not in `tags`, and DoNotDuplicate writes each tag kind only
    // once.
    check(file.save(tags, TagLib::File::StripNone, TagLib::ID3v2::Version(version), TagLib::File::DoNotDuplicate),
          "TagLib cannot save " + path.string());
}

// Filled by position as {format, rate, channels, frames, title}, like Mp3Options.
struct WavOptions {
    int format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
    int rate = 44100;
    int channels = 2;
    int frames = 200;
    bool title = false;
};

void writeWav(const fs::path &path, const WavOptions &o)
{
    SF_INFO info{};
    info.samplerate = o.rate;
    info.channels = o.channels;
    info.format = o.format;
    SNDFILE *file = sf_open(path.c_str(), SFM_WRITE, &info);
    // With a null handle, sf_strerror gives the error left by the failed sf_open.
    check(file != nullptr, "libsndfile cannot write " + path.string() + ": " + sf_strerror(nullptr));
    if (!file)
        return;
    if (o.title)
        sf_set_string(file, SF_STR_TITLE, "Seed");
    std::vector<short> pcm = tone(o.rate, o.channels, o.frames);
    // Counts are in frames, not samples; zero frames writes only the header, which is how
    // no-data.wav is made.
    check(sf_writef_short(file, pcm.data(), o.frames) == o.frames, "short write " + path.string());
    sf_close(file);
}

} // namespace

int main(int argc, char **argv)
{
    // Exit status 2 separates wrong usage from failed seeds (1).
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s CORPUS_DIR\n", argv[0]);
        return 2;
    }
    const fs::path root = argv[1];
    const fs::path engine = root / "fuzz_engine_open";
    const fs::path tags = root / "fuzz_tagreader";
    const fs::path wavs = root / "fuzz_encoder_wav";
    // One folder per fuzz target, named after it, so each target's corpus holds only its own
    // inputs.
    for (const fs::path &dir : {engine, tags, wavs})
        fs::create_directories(dir);

    // The engine: MPEG-1, -2 and -2.5, CBR and VBR, with and without the
    // Xing/LAME header (which needs a frame of 64 kbit/s or more in CBR), and
    // one behind an ID3v2 tag.
    writeBytes(engine / "mpeg1-stereo-cbr-xing.mp3", encodeMp3({44100, 2, 4410, 64, false, true}));
    writeBytes(engine / "mpeg1-48k-cbr-plain.mp3", encodeMp3({48000, 1, 4800, 32, false, false}));
    writeBytes(engine / "mpeg2-mono-vbr-xing.mp3", encodeMp3({22050, 1, 4410, 0, true, true}));
    // 8000 Hz is an MPEG-2.5 rate, and 8 kbit/s is one of its rates.
    writeBytes(engine / "mpeg25-8k-plain.mp3", encodeMp3({8000, 1, 2400, 8, false, false}));
    // 2304 frames are two MPEG-1 frames of 1152 samples; the tags are added after encoding, so
    // they wrap finished audio.
    writeBytes(engine / "mpeg1-32k-tagged.mp3", encodeMp3({32000, 2, 2304, 64, false, true}));
    tagMp3(engine / "mpeg1-32k-tagged.mp3", AllThree);

    // The tag reader: every kind of tag it reads, on a few frames of audio.
    const Mp3Options small{8000, 1, 1152, 8, false, false};
    const std::pair<const char *, TagKind> tagged[] = {
        {"untagged.mp3", NoTag},
        {"id3v24-utf8.mp3", Id3v24Utf8},
        {"id3v23-utf16.mp3", Id3v23Utf16},
        {"id3v1.mp3", Id3v1Only},
        {"ape.mp3", ApeOnly},
        {"all-three.mp3", AllThree},
    };
    // Every seed is encoded anew and then tagged, so no file's tags carry over into another.
    for (const auto &[name, kind] : tagged) {
        writeBytes(tags / name, encodeMp3(small));
        tagMp3(tags / name, kind);
    }

    // The encoder: the WAV layouts libsndfile reads.
    const std::pair<const char *, WavOptions> wavFiles[] = {
        {"pcm16-stereo-44k-list.wav", {SF_FORMAT_WAV | SF_FORMAT_PCM_16, 44100, 2, 200, true}},
        {"pcmu8-mono-8k.wav", {SF_FORMAT_WAV | SF_FORMAT_PCM_U8, 8000, 1, 400, false}},
        {"pcm24-mono-48k.wav", {SF_FORMAT_WAV | SF_FORMAT_PCM_24, 48000, 1, 150, false}},
        {"float-stereo-32k.wav", {SF_FORMAT_WAV | SF_FORMAT_FLOAT, 32000, 2, 100, false}},
        {"pcm32-mono-22k.wav", {SF_FORMAT_WAV | SF_FORMAT_PCM_32, 22050, 1, 100, false}},
        {"wavex-6ch-96k.wav", {SF_FORMAT_WAVEX | SF_FORMAT_PCM_16, 96000, 6, 50, false}},
        {"rf64-stereo-44k.wav", {SF_FORMAT_RF64 | SF_FORMAT_PCM_16, 44100, 2, 100, false}},
        {"one-sample.wav", {SF_FORMAT_WAV | SF_FORMAT_PCM_16, 44100, 1, 1, false}},
        {"no-data.wav", {SF_FORMAT_WAV | SF_FORMAT_PCM_16, 44100, 2, 0, false}},
    };
    for (const auto &[name, options] : wavFiles)
        writeWav(wavs / name, options);

    // Any failed check makes the exit status 1, even though the other seeds were still written.
    return failed ? 1 : 0;
}
