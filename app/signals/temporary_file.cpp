/*
 * Implements both owners declared in temporary_file.h: each puts its file on the interrupt
 * cleanup's list when made and takes it off when committed, removed or destroyed. TemporaryFile
 * also keeps the file open through files::hold_identity and removes it by identity through its
 * PlacedName. A moved-from owner keeps entry -1 and is not owned, so its destructor does nothing.
 */
#include "app/signals/temporary_file.h"

#include <utility>

#include "app/signals/interrupt_cleanup.h"

namespace quorvel {

// The members start in declaration order, so path_ and identity_ are set before entry_ reads them;
// a std::length_error from remove_on_interrupt leaves no object and no entry.
TemporaryFile::TemporaryFile(std::filesystem::path path, const files::Identity& identity)
    : path_(std::move(path)),
      placed_(files::PlacedName::of(path_)),
      identity_(identity),
      entry_(remove_on_interrupt(path_, identity_)) {
    hold();
}

void TemporaryFile::hold() {
    // Skipped once the file is committed or removed, so that file is not opened again.
    if (owned_) pin_ = files::hold_identity(path_, identity_);
}

TemporaryFile TemporaryFile::adopt(std::filesystem::path path, const files::Identity& identity) {
    return TemporaryFile(std::move(path), identity);
}

std::optional<TemporaryFile> TemporaryFile::make_private_beside(const std::filesystem::path& beside,
                                                                std::string_view prefix,
                                                                files::Descriptor& fd) {
    const InterruptsDeferred deferred;  // made and registered with no interrupt between
    files::NewFile made = files::create_private_beside(beside, prefix);
    // An invalid descriptor also leaves identity empty, so both failures take the one branch
    // below.
    const auto identity = made.fd.valid() ? files::identity_of(made.fd.get()) : std::nullopt;
    if (!identity) {
        // Saved first, as the removal may overwrite errno.
        const int error = errno;  // why, for the caller's message
        // One that stays is an empty private file: nothing is lost with it.
        if (made.fd.valid()) static_cast<void>(files::remove_if_ours(made.path, std::nullopt));
        errno = error;
        return std::nullopt;
    }
    fd = std::move(made.fd);
    return adopt(std::move(made.path), *identity);
}

TemporaryFile::TemporaryFile(TemporaryFile&& other) noexcept
    : path_(std::move(other.path_)),
      placed_(std::move(other.placed_)),
      identity_(other.identity_),
      pin_(std::move(other.pin_)),
      entry_(std::exchange(other.entry_, -1)),
      owned_(std::exchange(other.owned_, false)) {}

TemporaryFile::~TemporaryFile() {
    // An owner that must know whether the file went calls remove() itself.
    static_cast<void>(remove());
}

void TemporaryFile::commit() {
    if (!owned_) return;
    forget_on_interrupt(entry_);
    owned_ = false;
    pin_ = files::Descriptor();
}

bool TemporaryFile::remove() {
    if (!owned_) return true;
    // Committed even when the file stays, so its entry leaves the list either way.
    const bool removed = placed_.remove_if_same(identity_);
    commit();
    return removed;
}

RemovedOnInterrupt::RemovedOnInterrupt(const std::filesystem::path& path,
                                       const files::Identity& identity)
    : entry_(remove_on_interrupt(path, identity)) {}

RemovedOnInterrupt::RemovedOnInterrupt(RemovedOnInterrupt&& other) noexcept
    : entry_(std::exchange(other.entry_, -1)) {}

RemovedOnInterrupt::~RemovedOnInterrupt() {
    // An entry of -1 after a move is outside the list, and forget_on_interrupt ignores it.
    forget_on_interrupt(entry_);
}

}  // namespace quorvel
