// The private folder of one tool install: its downloads, the unpacked files
// and the new tools folder being built, which then takes the old one's place,
// so that a failed install leaves the tools folder exactly as it was.
//
// Normally the folder lies beside the tools folder (".<tools>-install-XXXXXX")
// and the new tools folder replaces the old in one rename. Where the tools
// folder itself cannot be renamed (a mount point, or a parent folder the user
// may not write), it lies inside it (".install-XXXXXX") and only the top entries
// the install changes are built anew and exchanged one by one, each exchange
// undone when a later one fails.
//
// Each install holds a lock on its own folder for as long as it lives, so the
// folders of a crashed run are told apart and removed by the next install.
// Changing the tools folder takes the tools folder's lock (`Lock`): one install
// at a time builds and puts in place, in this process and others.
//
// Threads: one install per object; objects of different installs may live on
// different threads at once.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "tool_install_tree.h"

namespace ovrane::checks {

class InstallArea {
public:
    // `root` is the tools folder, which exists; a link to it is followed, so
    // the folder it leads to is the one replaced.
    explicit InstallArea(const std::filesystem::path& root);
    // Removes the folder with everything in it (the old tools folder too,
    // after a commit).
    ~InstallArea();
    InstallArea(const InstallArea&) = delete;
    InstallArea& operator=(const InstallArea&) = delete;

    const std::filesystem::path& path() const { return path_; }
    int fd() const { return fd_.get(); }

    // The tools folder's lock, held while the new tools folder is built and
    // put in place.
    class Lock {
    public:
        explicit Lock(int fd);
        ~Lock();
        Lock(const Lock&) = delete;
        Lock& operator=(const Lock&) = delete;

    private:
        int fd_;
    };
    Lock lock() const { return Lock(holder()); }

    // Makes the folder "new" in the install folder, a copy of the tools folder
    // (its files linked, not copied): all of it, or inside, only the top
    // entries named in `touched`. Under the lock.
    tree::Fd prepare(const std::vector<std::string>& touched);
    // Puts "new" in the tools folder's place; on failure the tools folder is as
    // it was. Under the lock.
    void commit();

private:
    int holder() const { return beside_ ? parentFd_.get() : rootFd_.get(); }
    // Moves `a` in `dirA` to `b` in `dirB`; what was at `b` goes to `a`. False
    // when nothing was at `b`.
    bool exchange(int dirA, const std::string& a, int dirB, const std::string& b);

    std::filesystem::path root_, path_;
    std::string rootName_;
    bool beside_ = true;
    tree::Fd rootFd_, parentFd_, fd_;
    std::vector<std::string> touched_;
};

}  // namespace ovrane::checks
