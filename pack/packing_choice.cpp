#include "pack/packing_choice.h"

#include <zlib.h>

#include <algorithm>
#include <cctype>

#include "internal/input_samples.h"

namespace quorvel::pack {

namespace {

// Compresses samples one by one with raw deflate at its fastest level, as a fast compressor
// would see them, and counts the bytes in and out.
class SampleCompressor {
public:
    explicit SampleCompressor(std::size_t sample_size) {
        ok_ = deflateInit2(&stream_, Z_BEST_SPEED, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) ==
              Z_OK;
        if (ok_) out_.resize(deflateBound(&stream_, static_cast<uLong>(sample_size)));
    }
    ~SampleCompressor() {
        if (ok_) deflateEnd(&stream_);
    }
    SampleCompressor(const SampleCompressor&) = delete;
    SampleCompressor& operator=(const SampleCompressor&) = delete;

    void take(std::span<const std::uint8_t> sample) {
        if (!ok_ || sample.empty() || deflateReset(&stream_) != Z_OK) return;
        stream_.next_in = const_cast<Bytef*>(sample.data());  // zlib's API is not const
        stream_.avail_in = static_cast<uInt>(sample.size());
        stream_.next_out = out_.data();
        stream_.avail_out = static_cast<uInt>(out_.size());
        if (deflate(&stream_, Z_FINISH) != Z_STREAM_END) return;
        judgement_.sampled += sample.size();
        judgement_.compressed += out_.size() - stream_.avail_out;
    }

    const Judgement& judgement() const { return judgement_; }

private:
    z_stream stream_{};
    bool ok_ = false;
    std::vector<Bytef> out_;
    Judgement judgement_;
};

}  // namespace

bool Judgement::store() const {
    if (sampled == 0) return false;
    const double saving = 1.0 - static_cast<double>(compressed) / static_cast<double>(sampled);
    return saving < STORE_BELOW_SAVING;
}

Judgement judge(const std::filesystem::path& input, const JudgementLimits& limits) {
    const auto files = files_to_pack(input, limits);
    SampleCompressor compressor(limits.sample_size);
    read_samples(files, limits,
                 [&](std::span<const std::uint8_t> sample) { compressor.take(sample); });
    return compressor.judgement();
}

bool chooses_compression(std::string_view word) {
    if (word.size() < 3 || word[0] != '-' ||
        std::tolower(static_cast<unsigned char>(word[1])) != 'm') {
        return false;
    }
    const auto next = static_cast<unsigned char>(word[2]);
    // -mx and -mx<level> or -mx=<level>; -m<n>=<method> for the n-th coder of a chain;
    // -mm=<method> where a format takes one method (zip).
    if (std::tolower(next) == 'x' || std::isdigit(next) != 0) return true;
    return word.size() > 3 && std::tolower(next) == 'm' && word[3] == '=';
}

std::vector<std::string> packing_switches(const std::filesystem::path& input,
                                          std::span<const std::string> user_switches) {
    std::vector<std::string> switches(user_switches.begin(), user_switches.end());
    if (std::ranges::none_of(user_switches, chooses_compression) && judge(input).store()) {
        switches.emplace_back(STORE_SWITCH);
    }
    return switches;
}

}  // namespace quorvel::pack
