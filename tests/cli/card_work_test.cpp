// Card work on its worker thread: what the work owns is released before the waiting thread hears it finished,
// since a command may return, and the process end, the moment it hears.
#include "card_work.h"

#include <chrono>
#include <functional>
#include <gtest/gtest.h>
#include <memory>
#include <sstream>
#include <thread>

namespace kalvo::cli {
namespace {

using namespace std::chrono_literals;

// A capture whose release takes a while, as a token access's does (C_Finalize): the shared state goes only
// after the pause.
struct SlowToRelease {
    std::shared_ptr<int> owned;
    ~SlowToRelease() {
        if (owned)
            std::this_thread::sleep_for(50ms);
    }
};

TEST(CardWork, FinishedWorkHasReleasedWhatItOwnsByTheTimeTheWaitEnds) {
    const auto owned = std::make_shared<int>(0);
    const std::function<int(CardWork&)> work = [held = SlowToRelease{owned}](CardWork& w) {
        w.Out("read\n");
        return 3;
    };
    std::ostringstream out;
    std::ostringstream err;
    const CardWorkResult result = RunCardWork(work, out, err);
    EXPECT_EQ(owned.use_count(), 2) << "held here and by work only: the worker's copy must be gone";
    EXPECT_TRUE(result.finished);
    EXPECT_EQ(result.exit, 3);
    EXPECT_EQ(out.str(), "read\n");
    EXPECT_EQ(err.str(), "");
    EXPECT_EQ(CardWorkRunning(), 0u);
}

} // namespace
} // namespace kalvo::cli
