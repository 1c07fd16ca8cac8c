#include "IECommand.h"

#include <new>
#if defined(__GLIBC__)
#include <malloc.h>
#endif
#include <stdexcept>

#include "IETypes.h"
#include "PictorProcCore.h"
#include "platform/rtl/PixelMemory.h"
#include "platform/rtl/SysUtils.h"
#include "platform/vcl/Dialogs.h"
#include "platform/vcl/Forms.h"

namespace pictor {

bool IEIsOutOfMemory(const std::exception& e) {
    return dynamic_cast<const std::bad_alloc*>(&e) || dynamic_cast<const std::length_error*>(&e) ||
           dynamic_cast<const rtl::EOutOfMemory*>(&e) || dynamic_cast<const EIEOutOfMemory*>(&e);
}

std::string IENotEnoughMemoryText(const std::string& what) { return "Not enough memory to " + what; }

namespace {

// Takes back a failed command: its undo steps on proc (newest first), then rollback. Restoring a
// step puts the picture back into the block it already has: it asks for no more memory than the
// command found.
void RollBack(TPictorProcCore* proc, const std::function<void()>& rollback) {
    try {
        if (proc) proc->RollBackCommand();
        if (rollback) rollback();
    } catch (const std::exception& e) {
        if (!IEIsOutOfMemory(e)) throw;
    }
}

// Commands running on this thread: a command run inside another is a part of it, which puts
// back its own changes and lets the outer one tell the user, once, what could not be done.
thread_local int gDepth = 0;

// One run of a command's body in its frame: null when it finished; a shortage is taken back and
// returned; any other failure passes on.
std::exception_ptr Attempt(const std::function<void()>& body, TPictorProcCore* proc,
                           const std::function<void()>& rollback) {
    // The undo and redo steps the command drops (a limit, a new step clearing the redo list) are
    // kept aside until it ends, so that a shortage leaves both lists as they were.
    if (proc) proc->BeginCommand();
    std::exception_ptr failure;
    ++gDepth;
    try {
        body();
    } catch (const std::exception& e) {
        if (!IEIsOutOfMemory(e)) {
            --gDepth;
            if (proc) proc->EndCommand();
            throw;
        }
        failure = std::current_exception();
    } catch (...) {
        --gDepth;
        if (proc) proc->EndCommand();
        throw;
    }
    --gDepth;
    if (!failure) {
        if (proc) proc->EndCommand();
        return nullptr;
    }
    RollBack(proc, rollback);
    return failure;
}

// Drops the oldest step room offers: undo steps before redo steps, the oldest taken of all the
// lists first. False when none is left.
bool DropOldestStep(const TIERoom& room) {
    for (const bool undo : {true, false}) {
        TPictorProcCore* oldest = nullptr;
        uint64_t sequence = 0;
        for (TPictorProcCore* p : room.Procs) {
            if (!p) continue;
            const TIEUndoSnapshot* step =
                undo ? p->OldestUndoStep(p == room.SpareNewestUndoOf) : p->OldestRedoStep();
            if (step && (!oldest || step->Sequence < sequence)) {
                oldest = p;
                sequence = step->Sequence;
            }
        }
        if (!oldest) continue;
        if (undo) oldest->DropOldestUndo();
        else oldest->DropOldestRedo();
        return true;
    }
    return false;
}

// A dropped step's blocks rest in the pixel pool, for a block of their length only: the system
// takes them back, and malloc its free pages, so that any request can use the room.
void GiveBackFreedMemory() {
    rtl::EmptyPixelBlockPool();
#if defined(__GLIBC__)
    malloc_trim(0);
#endif
}

} // namespace

bool IERunCommand(const std::string& what, const std::function<void()>& body, TPictorProcCore* proc,
                  const std::function<void()>& rollback) {
    const std::exception_ptr failure = Attempt(body, proc, rollback);
    if (!failure) return true;
    if (gDepth > 0) std::rethrow_exception(failure);
    vcl::ShowMessage(IENotEnoughMemoryText(what));
    return false;
}

bool IERunCommandWithRoom(const std::string& what, const std::function<void()>& body, const TIERoom& room,
                          TPictorProcCore* proc, const std::function<void()>& rollback) {
    if (gDepth > 0) return IERunCommand(what, body, proc, rollback);
    bool dropped = false;
    for (;;) {
        const std::exception_ptr failure = Attempt(body, proc, rollback);
        if (!failure || !DropOldestStep(room)) {
            if (dropped) vcl::ShowMessage(IEStepsDroppedText);
            if (failure) vcl::ShowMessage(IENotEnoughMemoryText(what));
            return !failure;
        }
        dropped = true;
        GiveBackFreedMemory();
    }
}

void TIEPendingCommand::Begin(const std::string& what, TPictorProcCore* proc) {
    Finish();
    fWhat = what;
    fProc = proc;
    if (proc) proc->BeginCommand();
    fOpen = true;
}

bool TIEPendingCommand::Finish(std::exception_ptr failure) {
    if (!fOpen) return true;
    fOpen = false;
    if (!failure) {
        if (fProc) fProc->EndCommand();
        return true;
    }
    try {
        RollBack(fProc, {});
    } catch (...) {
        // The work failed either way; what the user reads is why it did.
    }
    try {
        std::rethrow_exception(failure);
    } catch (const std::exception& e) {
        if (IEIsOutOfMemory(e)) vcl::ShowMessage(IENotEnoughMemoryText(fWhat));
        else if (vcl::Application) vcl::Application->HandleException(nullptr);
    } catch (...) {
        if (vcl::Application) vcl::Application->HandleException(nullptr);
    }
    return false;
}

} // namespace pictor
