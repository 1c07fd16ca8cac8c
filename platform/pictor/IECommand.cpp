#include "IECommand.h"

#include <new>
#include <stdexcept>

#include "IETypes.h"
#include "PictorProcCore.h"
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

} // namespace

bool IERunCommand(const std::string& what, const std::function<void()>& body, TPictorProcCore* proc,
                  const std::function<void()>& rollback) {
    // A command run inside another is a part of it: it puts back its own changes and lets the
    // outer one tell the user, once, what could not be done.
    static thread_local int depth = 0;
    // The undo and redo steps the command drops (a limit, a new step clearing the redo list) are
    // kept aside until it ends, so that a shortage leaves both lists as they were.
    if (proc) proc->BeginCommand();
    std::exception_ptr failure;
    ++depth;
    try {
        body();
    } catch (const std::exception& e) {
        if (!IEIsOutOfMemory(e)) {
            --depth;
            if (proc) proc->EndCommand();
            throw;
        }
        failure = std::current_exception();
    } catch (...) {
        --depth;
        if (proc) proc->EndCommand();
        throw;
    }
    --depth;
    if (!failure) {
        if (proc) proc->EndCommand();
        return true;
    }
    RollBack(proc, rollback);
    if (depth > 0) std::rethrow_exception(failure);
    vcl::ShowMessage(IENotEnoughMemoryText(what));
    return false;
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
