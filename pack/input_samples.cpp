#include "internal/input_samples.h"

#include <algorithm>
#include <cerrno>
#include <set>
#include <system_error>

#include "files/files.h"

#ifdef _WIN32
#include <io.h>
#else
#include <unistd.h>
#endif

namespace quorvel::pack {

namespace fs = std::filesystem;

namespace {

// Reads up to `size` bytes at `offset` of the open file `fd`; the count read, 0 at its end
// or on an error.
std::size_t read_at(int fd, std::uint64_t offset, std::uint8_t* buffer, std::size_t size) {
#ifdef _WIN32
    if (_lseeki64(fd, static_cast<__int64>(offset), SEEK_SET) < 0) return 0;
    const int got = _read(fd, buffer, static_cast<unsigned>(std::min<std::size_t>(size, 1 << 30)));
#else
    ssize_t got;
    do {
        got = ::pread(fd, buffer, size, static_cast<off_t>(offset));
    } while (got < 0 && errno == EINTR);
#endif
    return got > 0 ? static_cast<std::size_t>(got) : 0;
}

// Keeps the file a sample is read from open for the next sample, which often falls in the
// same large file.
class SampleReader {
public:
    explicit SampleReader(std::span<const FileToPack> files) : files_(files) {
        starts_.reserve(files.size());
        std::uint64_t start = 0;
        for (const auto& file : files) {
            starts_.push_back(start);
            start += file.size;
        }
        total_ = start;
    }

    std::uint64_t total() const { return total_; }

    // Fills `sample` from `position` of the files taken end to end; the bytes read.
    std::size_t read(std::uint64_t position, std::span<std::uint8_t> sample) {
        auto index = static_cast<std::size_t>(std::ranges::upper_bound(starts_, position) -
                                              starts_.begin() - 1);
        std::size_t filled = 0;
        for (; index < files_.size() && filled < sample.size(); ++index) {
            const std::uint64_t from = position > starts_[index] ? position - starts_[index] : 0;
            if (from >= files_[index].size || !open(index)) continue;
            const auto wanted = static_cast<std::size_t>(
                std::min<std::uint64_t>(sample.size() - filled, files_[index].size - from));
            filled += read_at(fd_.get(), from, sample.data() + filled, wanted);
        }
        return filled;
    }

private:
    bool open(std::size_t index) {
        if (open_index_ == index) return fd_.valid();
        open_index_ = index;
        fd_ = files::open_for_reading(files_[index].path, files::FinalLink::follow);
        // Checked once open: the name may have been swapped for a FIFO or a device since.
        if (fd_.valid() && !files::is_regular(fd_.get())) fd_ = files::Descriptor();
        return fd_.valid();
    }

    std::span<const FileToPack> files_;
    std::vector<std::uint64_t> starts_;
    std::uint64_t total_ = 0;
    std::size_t open_index_ = SIZE_MAX;
    files::Descriptor fd_;
};

void walk_folder(const fs::path& folder, const JudgementLimits& limits,
                 std::vector<FileToPack>& files) {
    const auto deadline = std::chrono::steady_clock::now() + limits.max_walk_time;
    std::set<fs::path> linked_folders;  // where linked folders lead, so that a loop ends
    std::error_code error;
    fs::recursive_directory_iterator entry(folder,
                                           fs::directory_options::follow_directory_symlink |
                                               fs::directory_options::skip_permission_denied,
                                           error);
    std::size_t seen = 0;
    for (; !error && entry != fs::recursive_directory_iterator(); entry.increment(error)) {
        if (++seen > limits.max_entries || std::chrono::steady_clock::now() > deadline) break;
        std::error_code ignored;
        if (entry->is_symlink(ignored) && entry->is_directory(ignored) &&
            !linked_folders.insert(fs::canonical(entry->path(), ignored)).second) {
            entry.disable_recursion_pending();
            continue;
        }
        if (!entry->is_regular_file(ignored)) continue;
        const auto size = entry->file_size(ignored);
        if (!ignored) files.push_back({entry->path(), size});
    }
}

}  // namespace

std::vector<FileToPack> files_to_pack(const fs::path& input, const JudgementLimits& limits) {
    std::vector<FileToPack> files;
    std::error_code error;
    const auto status = fs::status(input, error);
    if (error) return files;
    if (fs::is_regular_file(status)) {
        const auto size = fs::file_size(input, error);
        if (!error) files.push_back({input, size});
    } else if (fs::is_directory(status)) {
        walk_folder(input, limits, files);
    }
    return files;
}

void read_samples(std::span<const FileToPack> files, const JudgementLimits& limits,
                  const std::function<void(std::span<const std::uint8_t>)>& take) {
    SampleReader reader(files);
    std::vector<std::uint8_t> sample(limits.sample_size);
    const std::uint64_t total = reader.total();
    const std::uint64_t all_samples = std::uint64_t{limits.samples} * limits.sample_size;
    if (total <= all_samples) {
        for (std::uint64_t position = 0; position < total; position += limits.sample_size) {
            take(std::span(sample).first(reader.read(position, sample)));
        }
        return;
    }
    // The first sample at the start, the last one ending at the end, the rest evenly between.
    const std::uint64_t spacing =
        (total - limits.sample_size) / std::max<std::size_t>(limits.samples - 1, 1);
    for (std::size_t i = 0; i < limits.samples; ++i) {
        take(std::span(sample).first(reader.read(i * spacing, sample)));
    }
}

}  // namespace quorvel::pack
