// The owner of one temporary file of the run: the file is removed when the owner goes, and
// when the process is interrupted, unless it was committed (put in place or kept on purpose),
// found through its folder wherever that folder was moved meanwhile (files::PlacedName).
// Removal touches only the file this run made: once its identity is known, a file that took
// the name since (an extracted entry of the same name, say) stays. The owner keeps the file
// open meanwhile, so that its identity cannot pass to a new file while the name is watched.
#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

#include "files/files.h"

namespace quorvel {

class TemporaryFile {
public:
    // Takes charge of `path`, where the run has just made the file with `identity`. Create
    // the file and call this under one InterruptsDeferred (interrupt_cleanup.h), so that
    // an interrupt never falls between.
    static TemporaryFile adopt(std::filesystem::path path, const files::Identity& identity);

    // Makes a new private file beside `beside` (files::create_private_beside) and takes charge
    // of it, with no interrupt between; `fd` is then the file, open for writing. nullopt when
    // none could be made, errno telling why; a file made but not told apart is removed again.
    static std::optional<TemporaryFile> make_private_beside(const std::filesystem::path& beside,
                                                            std::string_view prefix,
                                                            files::Descriptor& fd);

    // Holds the file open at its name from now on: for a file adopted before it took that
    // name (written under another, then renamed).
    void hold();

    // Keeps the file: neither the owner nor the interrupt cleanup removes it any more.
    void commit();

    // Removes the file now if the name still refers to the run's file, and then keeps out of
    // it. Returns false when the run's file is still there.
    [[nodiscard]] bool remove();

    const std::filesystem::path& path() const { return path_; }
    const files::Identity& identity() const { return identity_; }

    TemporaryFile(TemporaryFile&& other) noexcept;
    TemporaryFile& operator=(TemporaryFile&&) = delete;
    TemporaryFile(const TemporaryFile&) = delete;
    TemporaryFile& operator=(const TemporaryFile&) = delete;
    // Removes the file unless committed or removed before.
    ~TemporaryFile();

private:
    TemporaryFile(std::filesystem::path path, const files::Identity& identity);

    std::filesystem::path path_;
    files::PlacedName placed_;  // the name through its folder, for the removal
    files::Identity identity_;
    files::Descriptor pin_;  // the run's file, held open (files::hold_identity)
    int entry_ = -1;         // the interrupt cleanup's entry
    bool owned_ = true;
};

// A file that another object owns and removes (an output on its way to its name, say), which
// an interrupt must remove too: on the interrupt cleanup's list while this object lives. Make
// it under the InterruptsDeferred that made the file.
class RemovedOnInterrupt {
public:
    RemovedOnInterrupt(const std::filesystem::path& path, const files::Identity& identity);
    ~RemovedOnInterrupt();
    RemovedOnInterrupt(RemovedOnInterrupt&& other) noexcept;
    RemovedOnInterrupt& operator=(RemovedOnInterrupt&&) = delete;
    RemovedOnInterrupt(const RemovedOnInterrupt&) = delete;
    RemovedOnInterrupt& operator=(const RemovedOnInterrupt&) = delete;

private:
    int entry_;
};

}  // namespace quorvel
