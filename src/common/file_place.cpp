#include "common/file_place.h"

#include <atomic>
#include <cstdlib>

#include "common/platform/paths.h"

namespace corvalis {
namespace {

constexpr char kPrefix[] = ".corvalis-";
constexpr char kSuffix[] = ".tmp";

// Asked once: the process id does not change while files are written.
const std::string& pidText() {
    static const std::string text = std::to_string(platform::processId());
    return text;
}

[[noreturn]] void fail(const std::string& path, int err) {
    throw Error("cannot write " + path + ": " + platform::errorText(err));
}

// Set once the system (or the file system) refuses unnamed files: the named
// temporary serves from then on.
std::atomic<bool> unnamedRefused{false};

thread_local const platform::Folder* heldFolder = nullptr;

// Turns whatever fill() threw into an Error naming the path.
[[noreturn]] void rethrowNamed(const std::string& path) {
    try {
        throw;
    } catch (const Error&) {
        throw;
    } catch (const std::exception& e) {
        throw Error("cannot write " + path + ": " + e.what());
    }
}

// Where a file goes: its folder, held open or named by its path, and the
// system calls that put names into it.
class Target {
  public:
    explicit Target(const std::string& path) : path_(path), dir_(folderOf(path)) {
        if (heldFolder && heldFolder->path() == dir_) {
            held_ = heldFolder;
            name_ = platform::baseName(path);
        }
    }
    const std::string& dir() const { return dir_; }
    // The name of a temporary of this folder, as given to createNew() and so on.
    std::string temporary(const std::string& name) const {
        return held_ ? name : platform::withSeparator(dir_) + name;
    }
    std::string shown(const std::string& temp) const {
        return held_ ? platform::withSeparator(dir_) + temp : temp;
    }
    platform::File createUnnamed(int& err) const {
        return held_ ? platform::createUnnamedIn(*held_, err) : platform::createUnnamed(dir_, err);
    }
    int link(const platform::File& file) const {
        return held_ ? platform::linkUnnamedIn(file, *held_, name_)
                     : platform::linkUnnamed(file, path_);
    }
    platform::File createNew(const std::string& temp, int& err) const {
        return held_ ? platform::createNewIn(*held_, temp, err) : platform::createNew(temp, err);
    }
    int renameNoReplace(const std::string& temp) const {
        return held_ ? platform::renameNoReplaceIn(*held_, temp, name_)
                     : platform::renameNoReplace(temp, path_);
    }
    // Replacing is only asked for files of the program's own (the run's
    // report), never for output placed into a held folder.
    int renameReplacing(const std::string& temp) const {
        return platform::renameReplacing(shown(temp), path_);
    }
    int remove(const std::string& nameOrTemp) const {
        return held_ ? platform::removeFileIn(*held_, nameOrTemp)
                     : platform::removeFile(nameOrTemp);
    }
    int removeFinal() const { return remove(held_ ? name_ : path_); }
    // A link in the file's place is not followed.
    platform::File openRead(int& err) const {
        if (held_) return platform::openReadIn(*held_, name_, err);
        if (platform::statusOf(path_, false).kind == platform::Kind::Link) return {};
        return platform::openRead(path_, err);
    }

  private:
    const std::string& path_;
    std::string dir_;
    const platform::Folder* held_ = nullptr;
    std::string name_;
};

// The file written unnamed in its folder and then linked under its name,
// which fails on an existing name: no temporary ever shows in the folder, a
// crash leaves nothing behind, and the kernel does less than for a create and
// a rename. False when this cannot be done here (the caller then uses a named
// temporary); nothing is left behind in either case.
bool placeUnnamed(const Target& target, const std::string& path,
                  const std::function<void(platform::File&)>& fill, const PlaceOptions& options) {
    int err = 0;
    platform::File file = target.createUnnamed(err);
    if (!file.isOpen()) {
        if (platform::isUnnamedUnsupported(err)) unnamedRefused = true;
        return false;
    }
    try {
        fill(file);
        if (options.sync && (err = file.sync()) != 0) fail(path, err);
    } catch (...) {
        file.close();
        rethrowNamed(path);
    }
    if ((err = target.link(file)) != 0) {
        file.close();
        if (platform::isAlreadyExists(err)) throw Error(notOverwrittenText(path));
        if (platform::isUnnamedUnsupported(err)) {
            unnamedRefused = true;
            return false;
        }
        fail(path, err);
    }
    if ((err = file.close()) != 0) {
        target.removeFinal();
        fail(path, err);
    }
    return true;
}

}  // namespace

PlacingIn::PlacingIn(const platform::Folder& folder) : outer_(heldFolder) {
    heldFolder = &folder;
}

PlacingIn::~PlacingIn() {
    heldFolder = outer_;
}

std::string linkInTheWayText() {
    return platform::kWindows
               ? "a link (junction or symbolic link) is in place of the folder; not followed"
               : "a symbolic link is in place of the folder; not followed";
}

std::string makeOwnFolder(const std::string& path) {
    const int err = platform::makeFolder(path);
    if (err == 0) return {};
    if (!platform::isAlreadyExists(err)) return platform::errorText(err);
    switch (platform::statusOf(path, false).kind) {
        case platform::Kind::Folder:
            return {};
        case platform::Kind::Link:
            return linkInTheWayText();
        default:
            return platform::errorText(platform::notAFolderError());
    }
}

int removePlaced(const std::string& path) {
    return Target(path).removeFinal();
}

std::string folderOf(const std::string& path) {
    return platform::folderOf(path);
}

std::string notOverwrittenText(const std::string& path) {
    return path + ": a file of this name was already written; not overwritten";
}

void placeFile(const std::string& path, const std::function<void(platform::File&)>& fill,
               const PlaceOptions& options) {
    static std::atomic<unsigned> counter{0};
    const Target target(path);
    const std::string& dir = target.dir();
    if (!options.replace && !unnamedRefused && placeUnnamed(target, path, fill, options)) {
        if (options.sync) platform::syncFolder(dir);
        return;
    }
    std::string temp;
    platform::File file;
    int err = 0;
    for (int attempt = 0; attempt < 100 && !file.isOpen(); ++attempt) {
        temp = target.temporary(kPrefix + pidText() + "-" + std::to_string(counter.fetch_add(1)) +
                                kSuffix);
        file = target.createNew(temp, err);
        if (!file.isOpen() && !platform::isAlreadyExists(err)) break;
    }
    if (!file.isOpen())
        throw Error("cannot write " + path + ": cannot create a temporary file in " + dir + ": " +
                    platform::errorText(err));
    try {
        fill(file);
        if (options.sync && (err = file.sync()) != 0) fail(path, err);
        if ((err = file.close()) != 0) fail(path, err);
        if (options.replace) {
            if ((err = target.renameReplacing(temp)) != 0) fail(path, err);
        } else if ((err = target.renameNoReplace(temp)) != 0) {
            if (platform::isAlreadyExists(err)) throw Error(notOverwrittenText(path));
            fail(path, err);
        }
        if (options.sync) platform::syncFolder(dir);
    } catch (...) {
        file.close();
        target.remove(temp);
        rethrowNamed(path);
    }
}

void placeFile(const std::string& path, std::string_view bytes, const PlaceOptions& options) {
    placeFile(
        path,
        [&](platform::File& file) {
            if (const int err = file.write(bytes.data(), bytes.size())) fail(path, err);
        },
        options);
}

namespace {

// The writer's process id in a temporary's name ".corvalis-PID-N.tmp", or 0
// when the name is not one of ours.
long temporaryOwner(const std::string& name) {
    const std::size_t prefix = sizeof kPrefix - 1, suffix = sizeof kSuffix - 1;
    if (name.size() <= prefix + suffix || name.compare(0, prefix, kPrefix) != 0 ||
        name.compare(name.size() - suffix, suffix, kSuffix) != 0)
        return 0;
    const std::string middle = name.substr(prefix, name.size() - prefix - suffix);
    const auto dash = middle.find('-');
    if (dash == std::string::npos || dash == 0 || middle.find_first_not_of("0123456789") != dash ||
        middle.find_first_not_of("0123456789", dash + 1) != std::string::npos ||
        dash + 1 == middle.size() || dash > 9)
        return 0;
    if (middle.substr(0, dash) == pidText()) return 0;
    return std::strtol(middle.substr(0, dash).c_str(), nullptr, 10);
}

}  // namespace

std::vector<std::string> removeStaleTemporaries(const platform::Folder& folder) {
    std::vector<std::string> removed;
    platform::listFolderIn(folder, [&](const platform::FolderEntry& e) {
        const long pid = temporaryOwner(e.name);
        if (pid <= 0 || platform::processRunning(pid)) return;
        if (platform::removeFileIn(folder, e.name) == 0)
            removed.push_back(platform::withSeparator(folder.path()) + e.name);
    });
    return removed;
}

platform::File openPlaced(const std::string& path, int& error) {
    return Target(path).openRead(error);
}

}  // namespace corvalis
