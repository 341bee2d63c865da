// Runs of the installation over files of the user's own killed at every
// step: the record left names only what the run made or replaced, and a
// run after names what either replaced.
#include <gtest/gtest.h>

#include <set>

#include "user_files_fixture.h"

namespace tarvos::test {
namespace {

TEST_P(UserFilesFaultTest, AKillAtAnyStepLeavesARecordThatTakesNothingOfTheUsersTheRunDidNotTouch) {
    ExpectAFaultAtAnyStepLeavesTheUsersOwn();
}

INSTANTIATE_TEST_SUITE_P(EveryStep, UserFilesFaultTest, ::testing::ValuesIn(FaultCases({Fault::Kill})), FaultCaseName);

// A kill at each step of one kind in turn, then a whole run again; each case
// a run of its own.
class UserFilesRerunTest : public UserFilesTest, public ::testing::WithParamInterface<FaultCase> {};

TEST_P(UserFilesRerunTest, ARunKilledAtAnyStepAndRunAgainNamesWhatEitherReplacedAndNothingElse) {
    // A kill between a batch's renames and the save after them leaves what
    // they replaced unnamed; the next run must name it as it replaces it
    // again, and still nothing of the user's it did not touch.
    const FaultCase& c = GetParam();
    if (c.crowded) CrowdTheTree();
    if (c.values) AddManyValues(kManyValues);
    const std::string note = root_ / "in-hand";
    // Extra files replace what is there and stay out of the record.
    const std::set<std::string> unlisted = {dest() + "/docs/notes.txt", home() + "/.local/share/DemoApp/plugin.ocx"};
    int kills = 0;
    for (int at = 1; at < 1000; ++at) {
        SCOPED_TRACE("at step " + std::to_string(at));
        Prepare(c.overwrite);
        const std::string hit =
            InstallInChild([&] { return std::make_unique<StepFaultFiles>(c.step, at, c.fault, note); }, note);
        if (hit.empty()) break;
        ++kills;
        progress_.failed.clear();
        Install();
        EXPECT_EQ(progress_.failed, std::vector<std::string>{});
        const std::vector<std::string> files = Listed("files");
        for (const auto& [path, contents] : UserFiles()) {
            if (unlisted.count(path) != 0) continue;
            const bool listed = std::find(files.begin(), files.end(), path) != files.end();
            EXPECT_EQ(listed, ReadBytes(path) != contents) << path << (listed ? " listed" : " not listed");
        }
        // Every value is written now, and named: made or replaced by either run.
        const std::set<std::string> values = ListedValues();
        const std::vector<std::optional<std::string>> many = ManyValues();
        for (int n = 1; n <= manyValues_; ++n) {
            EXPECT_EQ(many[static_cast<size_t>(n)], dest() + "\\v" + std::to_string(n)) << ManyName(n);
            EXPECT_EQ(values.count(ManyName(n)), 1u) << ManyName(n) << " not listed";
        }
        ExpectTheRecordTakesAwayOnlyTheRunsOwn();
        if (HasFailure()) return;
    }
    EXPECT_GE(kills, 5);
}

std::vector<FaultCase> RerunCases() {
    std::vector<FaultCase> cases;
    for (const char* overwrite : {"1", "0"}) {
        for (const Step step : {Step::Rename, Step::Write}) cases.push_back({overwrite, Fault::Kill, step, true});
        // Killed between batches of values and within one; the tree not
        // crowded, so that each case stays short under a sanitizer.
        cases.push_back({overwrite, Fault::Kill, Step::Write, false, true});
    }
    return cases;
}

INSTANTIATE_TEST_SUITE_P(EveryKill, UserFilesRerunTest, ::testing::ValuesIn(RerunCases()), FaultCaseName);

}  // namespace
}  // namespace tarvos::test
