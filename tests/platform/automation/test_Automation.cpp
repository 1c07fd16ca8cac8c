// The registry of automation servers: lookup by exact ProgID, the error for an unknown one,
// replacing and removing a server, and a fresh object per call.
#include <gtest/gtest.h>

#include <vector>

#include "platform/automation/Automation.h"

using namespace automation;

namespace {

// Each script run on the object is appended to a vector owned by the test. The reference means
// that vector must outlive every object made.
struct TRecorder : TAutomationObject {
    explicit TRecorder(std::vector<std::string>& log) : fLog(log) {}
    void DoJavaScript(const std::string& script) override { fLog.push_back(script); }
    std::vector<std::string>& fLog;
};

// The registry is emptied both before and after each test, so a server registered in one test is
// never seen by another.
struct Registry : ::testing::Test {
    void SetUp() override { ClearServers(); }
    void TearDown() override { ClearServers(); }
};

} // namespace

TEST_F(Registry, UnknownProgIdsRaiseClassNotRegistered) {
    // The empty string and a lower-case spelling of a real ProgID are unknown as well. Each must
    // raise EOleError whose message ends with the id exactly as given.
    for (const std::string id : {"Photoshop.Application", "", "photoshop.application"}) {
        try {
            CreateOleObject(id);
            // This line is reached only if CreateOleObject returned instead of raising.
            ADD_FAILURE() << id;
        } catch (const EOleError& e) {
            EXPECT_EQ(e.Message(), "Class not registered: " + id);
        }
    }
    // The identifier compares exactly.
    std::vector<std::string> log;
    RegisterServer("Photoshop.Application", [&] { return std::make_unique<TRecorder>(log); });
    // Lookup is case-sensitive, so the lower-case spelling still fails after the mixed-case id is
    // registered. Here the failure is checked against the broader rtl::Exception.
    EXPECT_THROW(CreateOleObject("photoshop.application"), rtl::Exception);
    // A trailing space makes a different id.
    EXPECT_FALSE(IsServerRegistered("Photoshop.Application "));
}

TEST_F(Registry, ARegisteredServerMakesAFreshObjectPerCallAndCanBeReplacedOrRemoved) {
    std::vector<std::string> first, second;
    int made = 0;
    // made counts calls to the factory, showing that CreateOleObject calls it once per request.
    RegisterServer("Editor.App", [&] {
        ++made;
        return std::make_unique<TRecorder>(first);
    });
    ASSERT_TRUE(IsServerRegistered("Editor.App"));
    auto a = CreateOleObject("Editor.App");
    auto b = CreateOleObject("Editor.App");
    EXPECT_NE(a.get(), b.get());
    EXPECT_EQ(made, 2);
    a->DoJavaScript("one");
    b->DoJavaScript("two");
    // Both objects came from the same factory, so both scripts land in first, in call order.
    EXPECT_EQ(first, (std::vector<std::string>{"one", "two"}));

    // Registering the same id again replaces the factory. Later objects write to second while
    // first keeps its two entries.
    RegisterServer("Editor.App", [&] { return std::make_unique<TRecorder>(second); });
    CreateOleObject("Editor.App")->DoJavaScript("three");
    EXPECT_EQ(second, std::vector<std::string>{"three"});
    EXPECT_EQ(first.size(), 2u);

    // A null factory removes the registration, so the id reads as unregistered and creation
    // raises.
    RegisterServer("Editor.App", nullptr);
    EXPECT_FALSE(IsServerRegistered("Editor.App"));
    EXPECT_THROW(CreateOleObject("Editor.App"), EOleError);
    // A factory that makes nothing counts as no server.
    RegisterServer("Broken.App", [] { return std::unique_ptr<TAutomationObject>(); });
    EXPECT_THROW(CreateOleObject("Broken.App"), EOleError);
}
