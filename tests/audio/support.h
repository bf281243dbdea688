// Fixtures and measurements shared by the audio tests.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/audio/base/file.h"
#include "platform/audio/engine.h"

namespace velquora::audio::test {

// A folder for this test process's files, removed at exit. Its name has
// Chinese characters and spaces, so every fixture path has them too.
const std::string& scratchDir();

// Writes a 16-bit PCM WAV of a sine (the same tone on every channel).
std::string writeSineWav(const std::string& name, int rate, int channels, double seconds, double hz,
                         double amplitude);

// A sine encoded by lame (CBR 192 kbps unless `lameArgs` says otherwise).
// Returns "" when lame is not available (the caller skips).
std::string makeSineMp3(const std::string& name, int rate, int channels, double seconds, double hz,
                        double amplitude, const std::vector<std::string>& lameArgs = {});

// An ID3v2.3 tag of text frames declared ISO-8859-1 (id, the bytes as older
// tools wrote them, GBK among them), to put in front of an MP3.
std::string id3v23Latin1(const std::vector<std::pair<std::string, std::string>>& frames);

// Writes `bytes` to a file in the scratch folder.
std::string writeFile(const std::string& name, const std::string& bytes);
std::string readFile(const std::string& path);

// Copies of the module file `module` in the scratch folder, damaged as an
// interrupted update or a bad sector leaves one: cut to half, its second
// half zeroed, a 64-byte stub, one byte flipped in the middle. Each is a
// damage the system's loader dies of or may die of.
struct DamagedModule {
    std::string damage;
    std::string path;
};
std::vector<DamagedModule> damagedCopies(const std::string& module);

// Runs a program without a shell; returns its exit status (-1 when it could
// not run). Standard output and error go to `output` when it is not null.
int runProgram(const std::vector<std::string>& argv, std::string* output = nullptr);

// Every frame (stereo, interleaved) that the file decodes to, straight from
// its source, without the engine. Empty when it does not open.
std::vector<float> decodeFile(const std::string& path, int* rate = nullptr);

// Opens `path` and hands it to one decoder family's opening function
// (decode/decoders.h); nullptr with the reason when either refuses.
template <typename Open>
std::unique_ptr<Source> openWith(Open open, const std::string& path, std::string* why) {
    auto file = InputFile::open(path, why);
    return file ? open(file, why) : nullptr;
}

// Pulls `frames` frames from a manual engine.
std::vector<float> pull(Engine& engine, std::size_t frames);
// Opens, waits for the load, and returns true when the file loaded.
bool openAndWait(Engine& engine, const std::string& path);

// Measurements over one channel (0 left, 1 right) of interleaved stereo.
double rms(const std::vector<float>& stereo, int channel, std::size_t from = 0, std::size_t to = SIZE_MAX);
double peak(const std::vector<float>& stereo, std::size_t from = 0, std::size_t to = SIZE_MAX);
double maxStep(const std::vector<float>& stereo, int channel, std::size_t from = 0,
               std::size_t to = SIZE_MAX);
// Frequency from the rising zero crossings of the channel.
double frequency(const std::vector<float>& stereo, int channel, int rate, std::size_t from = 0,
                 std::size_t to = SIZE_MAX);
// The offset in `reference` (frames) where `piece` fits best, searched in
// [from, to]; the largest difference there goes to `maxError`.
std::int64_t locate(const std::vector<float>& reference, const std::vector<float>& piece, std::int64_t from,
                    std::int64_t to, double* maxError);

}  // namespace velquora::audio::test
