// The model lock shared with the maker's video application: whoever loads a
// model first creates the lock folder, and the other waits until it is gone.
// Only the folder's existence counts for the sibling application. This
// application also writes a mark, holding the process id of the holder, so
// that a lock left behind by one of its crashed processes can be cleared.
//
// The mark lives inside the lock folder. A mark therefore never outlives the
// lock it describes: once the folder is removed, by whoever, its mark is gone
// with it, and a folder the video application creates never carries one. A
// stale mark can thus only ever clear the folder it sits in, never a live lock
// taken later by another program.
//
// Threads: every function may run on any thread; they touch only the file
// system. Across processes the lock rests on mkdir: exactly one creator
// succeeds.
#pragma once

#include <filesystem>
#include <string_view>

namespace ovrane::model {

struct ModelLock {
    static constexpr std::string_view markName = "holding-model-lock";

    // $OVRANE_LOCK when set and not empty, else ~/brindle-reel/.model.lock.
    static std::filesystem::path lockPath();
    // The mark inside the lock folder.
    static std::filesystem::path markPath();

    enum class Attempt {
        taken,      // the folder was created and the mark written
        busy,       // the folder exists: someone holds the lock
        unguarded,  // the lock folder's parent does not exist: no lock to take
    };
    // One attempt at taking the lock. Throws std::filesystem::filesystem_error
    // when the folder cannot be created for another reason than that it
    // exists, and when the mark cannot be written (the folder is then removed
    // again, so that a lock without its mark is never left behind).
    static Attempt tryTake();

    // Removes the lock folder with its mark unless the mark names another
    // running process. A folder without a readable mark (the video
    // application's) is left alone. Never fails.
    static void releaseLeftover();
};

}  // namespace ovrane::model
