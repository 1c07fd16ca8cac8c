// Components that hear of each other's end: FreeNotification, Notification(opRemove), owners
// passing the news on, and the lifetime token that hooks capture.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/rtl/Classes.h"

using namespace rtl;

namespace {

// Remembers what it heard and drops its pointer to a component that goes.
class THook : public TComponent {
public:
    explicit THook(TComponent* owner, std::vector<std::string>* log = nullptr) : TComponent(owner), fLog(log) {}
    TComponent* Target = nullptr;
    void Notification(TComponent* c, TOperation op) override {
        if (fLog) fLog->push_back(Name + (op == opRemove ? " hears the end of " : " hears the arrival of ") + c->Name);
        if (op == opRemove && c == Target) Target = nullptr;
        TComponent::Notification(c, op);
    }
private:
    std::vector<std::string>* fLog;
};

// Reads its own members in BeforeDestruction, which Free runs while the whole object exists.
class TLate : public TComponent {
public:
    explicit TLate(TComponent* owner, std::vector<std::string>* log) : TComponent(owner), fLog(log) {}
    void BeforeDestruction() override {
        fLog->push_back(Name + " before destruction, still " + fState);
        TComponent::BeforeDestruction();
    }
private:
    std::vector<std::string>* fLog;
    std::string fState = "whole";
};

using Log = std::vector<std::string>;

} // namespace

TEST(FreeNotification, TheSurvivorDropsItsPointer) {
    THook hook(nullptr);
    hook.Name = "hook";
    auto* view = new TComponent(nullptr);
    view->Name = "view";
    hook.Target = view;
    view->FreeNotification(&hook);
    delete view;
    EXPECT_EQ(hook.Target, nullptr);
}

TEST(FreeNotification, LinksGoBothWaysAndCanBeRemoved) {
    Log log;
    auto* a = new THook(nullptr, &log);
    a->Name = "a";
    auto* b = new THook(nullptr, &log);
    b->Name = "b";
    a->FreeNotification(b);
    a->FreeNotification(b); // linked once only
    b->Free();
    EXPECT_EQ(log, Log{"a hears the end of b"});
    log.clear();
    auto* c = new THook(nullptr, &log);
    c->Name = "c";
    a->FreeNotification(c);
    a->RemoveFreeNotification(c);
    c->Free();
    a->Free();
    EXPECT_TRUE(log.empty());
}

TEST(FreeNotification, OwnersPassTheNewsToTheirComponents) {
    Log log;
    THook form(nullptr, &log);
    form.Name = "form";
    auto* button = new THook(&form, &log);
    button->Name = "button";
    auto* panel = new THook(&form, &log);
    panel->Name = "panel";
    log.clear();
    button->Free();
    EXPECT_EQ(log, (Log{"form hears the end of button", "panel hears the end of button"}));
}

TEST(FreeNotification, OwnedComponentsGoNewestFirstWithTheirBeforeDestruction) {
    Log log;
    auto* owner = new TComponent(nullptr);
    auto* first = new TLate(owner, &log);
    first->Name = "first";
    auto* second = new TLate(owner, &log);
    second->Name = "second";
    owner->Free();
    EXPECT_EQ(log, (Log{"second before destruction, still whole", "first before destruction, still whole"}));
}

TEST(LifetimeToken, ExpiresWhenTheComponentGoes) {
    auto* view = new TComponent(nullptr);
    TLifetimeToken token = view->LifetimeToken();
    TLifetimeToken copy = token;
    EXPECT_TRUE(token.Alive());
    EXPECT_TRUE(static_cast<bool>(copy));
    EXPECT_FALSE(view->Destroying());
    view->Free();
    EXPECT_FALSE(token.Alive());
    EXPECT_FALSE(copy.Alive());
    EXPECT_FALSE(TLifetimeToken().Alive());
}

// A hook captured by another object checks the token before each call: a freed target is
// never called, whichever order the two go in.
TEST(LifetimeToken, AHookNeverCallsAFreedHandler) {
    struct THandler : TComponent {
        int calls = 0;
        void Handle() { ++calls; }
    };
    auto* handler = new THandler;
    TLifetimeToken alive = handler->LifetimeToken();
    int skipped = 0;
    const auto hook = [handler, alive, &skipped] {
        if (alive.Alive()) handler->Handle();
        else ++skipped;
    };
    hook();
    EXPECT_EQ(handler->calls, 1);
    // The token expires at the start of the end, while the notifications still run.
    bool aliveDuringNotification = true;
    struct TWatch : THook {
        using THook::THook;
        TLifetimeToken token;
        bool* seen = nullptr;
        void Notification(TComponent* c, TOperation op) override {
            if (op == opRemove && seen) *seen = token.Alive();
            THook::Notification(c, op);
        }
    } watch(nullptr);
    watch.token = alive;
    watch.seen = &aliveDuringNotification;
    handler->FreeNotification(&watch);
    handler->Free();
    EXPECT_FALSE(aliveDuringNotification);
    hook();
    EXPECT_EQ(skipped, 1);
}
