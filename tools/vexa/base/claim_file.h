#pragma once
// A claim: a small file beside another that a process holds for as long as it works on
// something, so that other processes know it is still at it. The system lets go of the
// claim however the process ends (killed outright too), so a claim that nobody holds
// belongs to a process that is gone. Lines noted in it say how far that process came,
// for whoever finishes its work.
//
// A claim is ".NAME.TAG-XXXXXX" beside NAME (XXXXXX a random part) and is never seen
// unheld while its maker lives: on POSIX it is made under another name, locked (flock)
// and then renamed; on Windows it is held open without letting others write it.

#include <memory>
#include <string>
#include <vector>

namespace vexa {

class Claim {
public:
    // Makes and holds a new claim beside path; fails naming the folder and the reason.
    Claim(const std::string& path, const std::string& tag);
    // Takes over the claim file at path when no process holds it: null when one does, or
    // when there is no such file.
    static std::unique_ptr<Claim> TakeOver(const std::string& path);
    // Lets go of the claim; the file stays.
    ~Claim();
    Claim(const Claim&) = delete;
    Claim& operator=(const Claim&) = delete;

    const std::string& Path() const { return path_; }
    // The lines noted in the claim so far (by its maker, or by an earlier holder).
    std::vector<std::string> Lines() const;
    // Adds a line, written through to the file at once.
    void Note(const std::string& line);
    // Removes the file and lets go of the claim.
    void Remove();

private:
    Claim() = default;
    std::string path_;
#ifdef _WIN32
    void* handle_ = nullptr;
#else
    int fd_ = -1;
#endif
};

// A claim file as another process sees it: held by a living process, free (with the
// lines noted in it) or not there.
struct ClaimLook {
    enum class State { Held, Free, Missing } state = State::Missing;
    std::vector<std::string> lines;
};
ClaimLook LookAtClaim(const std::string& path);

// The claim files beside path with tag, whatever their state; and the ones a maker left
// under their passing name before it could rename them, when no process holds them and
// they are older than a minute (a maker is past that step within microseconds).
std::vector<std::string> ClaimsBeside(const std::string& path, const std::string& tag);

}  // namespace vexa
