// BodyAdmission against a real MemoryBudget: a body's waits for room add up against the queue limit, and
// the transfer's signal fires when the body is shed or its client goes.
#include "models/image/body_admission.h"

#include <gtest/gtest.h>

#include "platform/http_client/http_messages.h"

using namespace std::chrono_literals;

namespace {

constexpr uint64_t kMiB = uint64_t{1} << 20;

// A body asks for 1 MiB, then 2 MiB, while another request holds the whole budget; each time the holder
// makes room 1.5 s later. Two waits of 1.5 s each: shed with a limit of 2 s (their sum is beyond it, though
// neither alone is), never without one or with 4 s.
TEST(BodyAdmissionTest, WaitsForRoomAddUpAgainstTheQueueLimit) {
  struct Case {
    std::optional<std::chrono::steady_clock::duration> limit;
    bool shed;
  };
  for (const Case& c : {Case{std::nullopt, false}, Case{4s, false}, Case{2s, true}}) {
    asio::io_context io;
    MemoryBudget budget(8 * kMiB);
    MemoryBudget::Reservation holder(budget);
    MemoryBudget::Reservation request(budget);
    uint64_t wait = 0;
    ASSERT_TRUE(holder.GrowOrQueue(
        8 * kMiB, [] {}, &wait));
    BodyAdmission admission(request, nullptr, c.limit, io.get_executor());
    auto hook = admission.Hook();
    asio::steady_timer room(io);
    auto make_room_later = [&] {
      room.expires_after(1500ms);
      room.async_wait([&](boost::system::error_code) { holder.ShrinkTo(0); });
    };
    bool whole = false;
    ASSERT_FALSE(hook(kMiB, [&] {
      // The holder takes all but this body's room again before the body grows.
      asio::post(io, [&] {
        ASSERT_TRUE(holder.GrowOrQueue(
            7 * kMiB, [] {}, &wait));
        if (hook(2 * kMiB, [&] { whole = true; })) whole = true;
        make_room_later();
      });
    }));
    make_room_later();
    io.run_for(5s);
    EXPECT_EQ(admission.waits(), 2u);
    EXPECT_EQ(admission.shed(), c.shed);
    EXPECT_EQ(admission.cancel()->canceled(), c.shed);
    EXPECT_EQ(whole, !c.shed);
    EXPECT_EQ(admission.admitted(), c.shed ? kMiB : 2 * kMiB);
    if (c.shed) {
      EXPECT_GE(admission.waited(), 2s);
    }
    // A cut after a shed is not read again; one after a wait that ended in time is.
    EXPECT_EQ(admission.CutWhileWaiting(Error{"transfer closed", kBodyCutOff}, 0), !c.shed);
    EXPECT_FALSE(admission.CutWhileWaiting(Error{"transfer closed", kBodyCutOff}, 2));
    EXPECT_FALSE(admission.CutWhileWaiting(Error{"body exceeds the limit", 0}, 0));
  }
}

TEST(BodyAdmissionTest, TheClientGoingEndsTheTransfer) {
  asio::io_context io;
  MemoryBudget budget(8 * kMiB);
  MemoryBudget::Reservation request(budget);
  CancelSignal gone;
  BodyAdmission admission(request, &gone, 2s, io.get_executor());
  EXPECT_FALSE(admission.cancel()->canceled());
  gone.Cancel();
  EXPECT_TRUE(admission.cancel()->canceled());
  EXPECT_FALSE(admission.shed());
  EXPECT_FALSE(admission.CutWhileWaiting(Error{"transfer closed", kBodyCutOff}, 0));
}

}  // namespace
