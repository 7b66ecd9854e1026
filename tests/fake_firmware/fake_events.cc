// Events of the fake firmware: timers and the console's WaitForKey. Nothing runs
// asynchronously: WaitForEvent reports the key event while keys are queued, else the
// first armed timer among the events it was given.
#include <algorithm>

#include "tests/fake_firmware/fake_firmware.h"

namespace orvel::fake {
namespace {

// Matches by address, so a closed event or a stray pointer is refused without being dereferenced.
bool is_live(fake_firmware& fw, u::EFI_EVENT e) {
  return std::find(fw.live_events.begin(), fw.live_events.end(), e) != fw.live_events.end();
}

u::EFI_STATUS create_event(uint32_t type, u::UINTN, u::EFI_EVENT_NOTIFY, void*, u::EFI_EVENT* event) {
  auto& fw = fake_firmware::current();
  if (auto s = fw.enter("CreateEvent")) return *s;
  if (event == nullptr) return u::EFI_INVALID_PARAMETER;
  // A deque's push_back leaves its existing elements where they are, so the pointers in
  // live_events and those handed to callers stay valid as more events are created.
  fw.event_store.push_back({type});
  fw.live_events.push_back(&fw.event_store.back());
  *event = &fw.event_store.back();
  return u::EFI_SUCCESS;
}

u::EFI_STATUS set_timer(u::EFI_EVENT event, uint32_t kind, uint64_t trigger) {
  auto& fw = fake_firmware::current();
  if (auto s = fw.enter("SetTimer")) return *s;
  if (!is_live(fw, event)) return u::EFI_INVALID_PARAMETER;
  auto* e = static_cast<fake_event*>(event);
  if ((e->type & u::EVT_TIMER) == 0 || kind > u::TimerRelative) return u::EFI_INVALID_PARAMETER;
  // TimerCancel disarms; the other accepted kinds arm. The trigger time is only recorded and no
  // wait ever depends on it.
  e->timer_armed = kind != u::TimerCancel;
  e->timer_kind = kind;
  e->trigger_time = trigger;
  return u::EFI_SUCCESS;
}

u::EFI_STATUS wait_for_event(u::UINTN count, u::EFI_EVENT* events, u::UINTN* index) {
  auto& fw = fake_firmware::current();
  if (auto s = fw.enter("WaitForEvent")) return *s;
  if (count == 0 || events == nullptr || index == nullptr) return u::EFI_INVALID_PARAMETER;
  // The key event gets a pass of its own, so a queued key wins over an armed timer that stands
  // earlier in the array. For {timer, key} with a key queued the index is 1. The key stays queued
  // here.
  for (u::UINTN i = 0; i < count; ++i) {
    if (events[i] == &fw.wait_for_key_event && !fw.keys.empty()) {
      *index = i;
      return u::EFI_SUCCESS;
    }
  }
  for (u::UINTN i = 0; i < count; ++i) {
    if (is_live(fw, events[i]) && static_cast<fake_event*>(events[i])->timer_armed) {
      *index = i;
      return u::EFI_SUCCESS;
    }
  }
  // Nothing could ever be signalled: real firmware would hang here.
  fw.violations.push_back("WaitForEvent would wait forever");
  return u::EFI_UNSUPPORTED;
}

u::EFI_STATUS close_event(u::EFI_EVENT event) {
  auto& fw = fake_firmware::current();
  if (auto s = fw.enter("CloseEvent")) return *s;
  auto it = std::find(fw.live_events.begin(), fw.live_events.end(), event);
  if (it == fw.live_events.end()) return u::EFI_INVALID_PARAMETER;
  // Only the pointer goes. The fake_event stays in event_store, so its address is not reused and a
  // later SetTimer or CloseEvent on it gets EFI_INVALID_PARAMETER.
  fw.live_events.erase(it);
  return u::EFI_SUCCESS;
}

}  // namespace

void install_boot_event_services(fake_firmware& fw) {
  fw.bs.CreateEvent = create_event;
  fw.bs.SetTimer = set_timer;
  fw.bs.WaitForEvent = wait_for_event;
  fw.bs.CloseEvent = close_event;
}

}  // namespace orvel::fake
