// One user command run so that running out of memory inside it leaves nothing half done: the
// picture, its undo steps and whatever the command puts back are as they were, and the user reads
// "Not enough memory to <what the user did>" instead of a runtime's type name.
#pragma once

#include <exception>
#include <functional>
#include <string>
#include <vector>

namespace pictor {

class TPictorProcCore;

// True when the exception says memory ran out: std::bad_alloc and its kin, a size past what can be
// held (std::length_error), the class library's EOutOfMemory and the pack's EIEOutOfMemory.
bool IEIsOutOfMemory(const std::exception& e);

// "Not enough memory to <what>".
std::string IENotEnoughMemoryText(const std::string& what);

// Runs body as the command `what` ("apply the corrections"). When memory runs out inside it, the
// undo steps it took on `proc` (none when null) are taken back, each restoring the picture it was
// taken of and leaving no step behind, then `rollback` (when given) puts back what else the body
// changed, and the message is shown; run inside another command, it puts back its own changes and
// passes the failure on to the outer one instead. Any other failure passes on unchanged. True
// when the body finished.
bool IERunCommand(const std::string& what, const std::function<void()>& body, TPictorProcCore* proc = nullptr,
                  const std::function<void()>& rollback = {});

// The undo and redo steps a command may give up to find room (IERunCommandWithRoom): those of
// Procs. SpareNewestUndoOf (one of Procs, or null) keeps its newest undo step: the one an undo
// restores.
struct TIERoom {
    std::vector<TPictorProcCore*> Procs;
    TPictorProcCore* SpareNewestUndoOf = nullptr;
};

// What the user reads, once, when undo steps went to make room for a command.
inline constexpr const char* IEStepsDroppedText = "Older undo steps were dropped to make room.";

// IERunCommand for a command that must not be lost for want of memory: saving the picture,
// handing it back, undoing. When memory runs out in body, what it changed is taken back (as
// IERunCommand does), then the oldest step of room goes (the oldest undo step of all its lists,
// then, when none is left, the oldest redo step), the memory freed is given back to the system,
// and body runs again, until it finishes or nothing is left to drop. When steps went, the user
// reads IEStepsDroppedText once; when body still cannot finish, "Not enough memory to <what>"
// after it. Run inside another command it is one attempt, as IERunCommand. True when body
// finished.
bool IERunCommandWithRoom(const std::string& what, const std::function<void()>& body, const TIERoom& room,
                          TPictorProcCore* proc = nullptr, const std::function<void()>& rollback = {});

// A command whose work goes on after the call that began it has returned (a brush stroke that a
// worker draws after the press). Begin opens its frame on proc's undo steps; Finish closes it with
// what the work ended on. No failure keeps the work. A failure takes back the undo steps taken
// since Begin, as IERunCommand does, leaving both lists as they were at Begin, and tells the user:
// "Not enough memory to <what>" for a shortage, the error's own words for anything else. Commands
// run while it is open nest inside it and must have ended by Finish.
class TIEPendingCommand {
public:
    TIEPendingCommand() = default;
    TIEPendingCommand(const TIEPendingCommand&) = delete;
    TIEPendingCommand& operator=(const TIEPendingCommand&) = delete;
    // A command still open is first finished as done.
    void Begin(const std::string& what, TPictorProcCore* proc);
    bool Open() const { return fOpen; }
    // False when it ended on a failure; nothing happens when none is open.
    bool Finish(std::exception_ptr failure = nullptr);

private:
    std::string fWhat;
    TPictorProcCore* fProc = nullptr;
    bool fOpen = false;
};

} // namespace pictor
