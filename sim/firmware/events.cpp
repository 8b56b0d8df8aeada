// Task priority levels, events and timers on the virtual clock.
#include <algorithm>
#include <limits>

#include "sim/firmware/firmware.h"

namespace sim {

namespace {

// dispatchPending runs only events above the current level, so one at TPL_APPLICATION could not be
// dispatched from application code.
bool ValidNotifyTpl(EFI_TPL tpl) { return tpl == TPL_CALLBACK || tpl == TPL_NOTIFY; }

// WaitForEvent gives up after this many timer expiries without any of its
// events becoming signalled (a periodic timer elsewhere would otherwise keep
// it spinning forever).
constexpr uint64_t kMaxWaitSteps = 1000000;

}  // namespace

// ---------------------------------------------------------------- TPL

EFI_TPL Firmware::raiseTpl(EFI_TPL newTpl) {
  const EFI_TPL old = tpl_;
  // TPLs may only go up here. A refused call leaves the level alone and still returns the current
  // one, so a matching RestoreTPL does no harm.
  if (newTpl < tpl_ || newTpl > TPL_HIGH_LEVEL) {
    note("RaiseTPL(" + std::to_string(newTpl) + ") at TPL " + std::to_string(tpl_) + " refused");
    return old;
  }
  tpl_ = newTpl;
  return old;
}

void Firmware::restoreTpl(EFI_TPL oldTpl) {
  if (oldTpl > tpl_) {
    note("RestoreTPL(" + std::to_string(oldTpl) + ") at TPL " + std::to_string(tpl_) + " refused");
    return;
  }
  tpl_ = oldTpl;
  // Lowering the level may uncover notifications that were signalled while it was too high; they
  // run before this returns.
  dispatchPending();
}

// ---------------------------------------------------------------- events

Firmware::Event* Firmware::lookupEvent(EFI_EVENT event) const {
  if (event == nullptr) return nullptr;
  // The handle is looked up by value and not dereferenced first, so an unknown one simply yields
  // nullptr, as does a closed one.
  auto it = eventIndex_.find(event);
  return (it != eventIndex_.end() && it->second->live) ? it->second : nullptr;
}

bool Firmware::isEvent(EFI_EVENT event) const { return lookupEvent(event) != nullptr; }

size_t Firmware::liveEvents() const {
  return static_cast<size_t>(
      std::count_if(events_.begin(), events_.end(), [](const auto& e) { return e->live; }));
}

uint64_t Firmware::notifyCount(EFI_EVENT event) const {
  // Goes to the index directly, without the live test, so the count can still be read after the
  // event is closed.
  auto it = eventIndex_.find(event);
  return it == eventIndex_.end() ? 0 : it->second->notifications;
}

EFI_STATUS Firmware::createEvent(uint32_t type, EFI_TPL notifyTpl, EFI_EVENT_NOTIFY notify, void* context,
                                 EFI_EVENT* event) {
  if (event == nullptr) return EFI_INVALID_PARAMETER;
  switch (type) {
    case 0:
    case EVT_TIMER:
    case EVT_NOTIFY_SIGNAL:
    case EVT_NOTIFY_WAIT:
    case EVT_TIMER | EVT_NOTIFY_SIGNAL:
    case EVT_TIMER | EVT_NOTIFY_WAIT:
      break;
    case EVT_SIGNAL_EXIT_BOOT_SERVICES:
    case EVT_SIGNAL_VIRTUAL_ADDRESS_CHANGE:
      return EFI_UNSUPPORTED;  // boot services never end in the simulation
    default:
      // Other types with the runtime bit are reported as unsupported, and the remaining
      // combinations as invalid.
      return (type & EVT_RUNTIME) ? EFI_UNSUPPORTED : EFI_INVALID_PARAMETER;
  }
  // Types without a notification accept any notify and TPL; these are stored but not used, because
  // only the two notify types are ever marked pending.
  if (type & (EVT_NOTIFY_SIGNAL | EVT_NOTIFY_WAIT)) {
    if (notify == nullptr || !ValidNotifyTpl(notifyTpl)) return EFI_INVALID_PARAMETER;
  }
  auto e = std::make_unique<Event>();
  e->owner = runningImage();
  e->type = type;
  e->notifyTpl = notifyTpl;
  e->notify = notify;
  e->context = context;
  Event* raw = e.get();
  events_.push_back(std::move(e));
  // The record's own address serves as the event handle.
  eventIndex_[raw] = raw;
  *event = raw;
  return EFI_SUCCESS;
}

EFI_STATUS Firmware::setTimer(EFI_EVENT event, EFI_TIMER_DELAY type, uint64_t triggerTime100ns) {
  Event* e = lookupEvent(event);
  if (e == nullptr || !(e->type & EVT_TIMER)) return EFI_INVALID_PARAMETER;
  switch (type) {
    case TimerCancel:
      e->timerType = TimerCancel;
      return EFI_SUCCESS;
    case TimerPeriodic:
    case TimerRelative: {
      // 100 ns units, rounded up so a timer never fires early.
      uint64_t interval = triggerTime100ns / 10 + (triggerTime100ns % 10 != 0 ? 1 : 0);
      // Only a trigger time of 0 arrives here as 0, since 1 to 9 units were rounded up to 1 µs
      // (and 25 units to 3 µs). It becomes one tick.
      if (interval == 0) interval = tickUs_;
      const uint64_t now = clock_.now();
      e->timerType = type;
      // Saturates instead of wrapping, since a wrapped sum would lie in the past and fire at once.
      e->dueUs = interval > std::numeric_limits<uint64_t>::max() - now ? std::numeric_limits<uint64_t>::max()
                                                                       : now + interval;
      e->periodUs = type == TimerPeriodic ? interval : 0;
      return EFI_SUCCESS;
    }
    default:
      return EFI_INVALID_PARAMETER;
  }
}

void Firmware::markPending(Event* e) {
  // Signals before the notification has run merge into one, which keeps the place in the order
  // given by the first.
  if (e->pending) return;
  e->pending = true;
  e->pendingOrder = ++pendingSerial_;
}

EFI_STATUS Firmware::signalEvent(EFI_EVENT event) {
  Event* e = lookupEvent(event);
  if (e == nullptr) return EFI_INVALID_PARAMETER;
  // A notify-signal event has no signalled state to keep: its notification is queued, and runs now
  // if the current TPL allows. Other events stay signalled until checkEvent consumes it.
  if (e->type & EVT_NOTIFY_SIGNAL) {
    markPending(e);
    dispatchPending();
  } else {
    e->signaled = true;
  }
  return EFI_SUCCESS;
}

EFI_STATUS Firmware::checkEvent(EFI_EVENT event) {
  Event* e = lookupEvent(event);
  if (e == nullptr || (e->type & EVT_NOTIFY_SIGNAL)) return EFI_INVALID_PARAMETER;
  if (!e->signaled && (e->type & EVT_NOTIFY_WAIT)) {
    // A wait-type event's notification runs on each check until it signals.
    markPending(e);
    dispatchPending();
    // The notification may have closed the event, so it is looked up again before its state is
    // read.
    e = lookupEvent(event);
    if (e == nullptr) return EFI_INVALID_PARAMETER;  // closed by its own notification
  }
  if (e->signaled) {
    // A successful check consumes the signal; the next one returns EFI_NOT_READY unless the event
    // is signalled again.
    e->signaled = false;
    return EFI_SUCCESS;
  }
  return EFI_NOT_READY;
}

EFI_STATUS Firmware::closeEvent(EFI_EVENT event) {
  Event* e = lookupEvent(event);
  if (e == nullptr) return EFI_INVALID_PARAMETER;
  // The record stays in events_ and is only marked dead, so pointers held by a running
  // dispatchPending remain valid when a notification closes its own event.
  e->live = false;
  e->pending = false;
  e->signaled = false;
  e->timerType = TimerCancel;
  return EFI_SUCCESS;
}

EFI_STATUS Firmware::waitForEvent(UINTN count, EFI_EVENT* events, UINTN* index) {
  if (count == 0 || events == nullptr || index == nullptr) return EFI_INVALID_PARAMETER;
  if (tpl_ != TPL_APPLICATION) return EFI_UNSUPPORTED;
  for (uint64_t step = 0; step < kMaxWaitSteps; ++step) {
    for (UINTN i = 0; i < count; ++i) {
      EFI_STATUS status = checkEvent(events[i]);
      // An invalid event ends the wait as well, with index telling which entry it was. Lower
      // entries win when several are signalled.
      if (status != EFI_NOT_READY) {
        *index = i;
        return status;
      }
    }
    uint64_t due = 0;
    // With no timer armed, moving the clock would expire nothing, so waiting longer is pointless.
    if (!nextDue(&due)) break;
    advance(due > clock_.now() ? due - clock_.now() : 0);
  }
  note("WaitForEvent: none of the events can become signalled");
  return EFI_NOT_READY;
}

// ---------------------------------------------------------------- dispatch and time

void Firmware::dispatchPending() {
  // Highest notify TPL first, then in signalling order. Each event runs at
  // most once per pass, so one that re-signals itself cannot livelock.
  std::vector<Event*> ran;
  // The list is searched afresh after each notification, because one may signal, create or close
  // other events.
  for (;;) {
    Event* best = nullptr;
    for (const auto& up : events_) {
      Event* e = up.get();
      // Strictly above the current TPL: a dispatch nested inside a notification runs only more
      // urgent events. The others stay pending for a later pass.
      if (!e->live || !e->pending || e->notifyTpl <= tpl_) continue;
      if (std::find(ran.begin(), ran.end(), e) != ran.end()) continue;
      if (best == nullptr || e->notifyTpl > best->notifyTpl ||
          (e->notifyTpl == best->notifyTpl && e->pendingOrder < best->pendingOrder))
        best = e;
    }
    if (best == nullptr) return;
    ran.push_back(best);
    // Cleared before the call, so a signal raised during the notification is queued again and not
    // lost.
    best->pending = false;
    const EFI_TPL saved = tpl_;
    tpl_ = best->notifyTpl;
    ++best->notifications;
    ++notificationsRun_;
    const uint64_t startUs = clock_.now();
    best->notify(best, best->context);
    if (tpl_ != best->notifyTpl) note("notification function returned at a different TPL");
    // Restored even if the notification left another level behind, so the next search uses the
    // caller's TPL.
    tpl_ = saved;
    if (notificationObserver_) notificationObserver_(best, startUs);
  }
}

// Finds the earliest due time among armed timers. On false, the caller's value is left untouched.
bool Firmware::nextDue(uint64_t* due) const {
  bool any = false;
  for (const auto& e : events_) {
    if (!e->live || e->timerType == TimerCancel) continue;
    if (!any || e->dueUs < *due) *due = e->dueUs;
    any = true;
  }
  return any;
}

void Firmware::onClock(uint64_t now) {
  std::vector<Event*> due;
  for (const auto& e : events_)
    if (e->live && e->timerType != TimerCancel && e->dueUs <= now) due.push_back(e.get());
  if (due.empty()) return;
  // Signals are raised in order of expiry, which markPending turns into the order among events of
  // equal TPL. Timers due at the same time keep creation order.
  std::stable_sort(due.begin(), due.end(), [](const Event* a, const Event* b) { return a->dueUs < b->dueUs; });
  for (Event* e : due) {
    if (e->timerType == TimerPeriodic) {
      // Periods the clock jumped over in one step collapse into one signal.
      const uint64_t missed = (now - e->dueUs) / e->periodUs + 1;
      // The next due time stays on the original grid. Due at 100 with period 10 and the clock at
      // 135: 35 / 10 + 1 = 4 periods, so the next is 140.
      e->dueUs += missed * e->periodUs;
    } else {
      e->timerType = TimerCancel;
    }
    if (e->type & EVT_NOTIFY_SIGNAL)
      markPending(e);
    else
      e->signaled = true;
  }
  // Dispatched only after all expired timers are marked, so a higher TPL runs first even if its
  // timer expired later.
  dispatchPending();
}

void Firmware::advance(uint64_t us) {
  const uint64_t start = clock_.now();
  const uint64_t target = us > std::numeric_limits<uint64_t>::max() - start ? std::numeric_limits<uint64_t>::max()
                                                                           : start + us;
  // Step from due time to due time so each expiry sees its own virtual time.
  // A notification that stalls moves the clock itself; the loop then only
  // covers what is left.
  while (clock_.now() < target) {
    const uint64_t now = clock_.now();
    uint64_t step = target - now;
    uint64_t due = 0;
    // From 100 to a target of 150 with a timer due at 120, the steps are 20 and then 30. A due
    // time not after the present is ignored, as it would give a step of zero or wrap.
    if (nextDue(&due) && due > now && due - now < step) step = due - now;
    clock_.advance(step);
  }
}

}  // namespace sim
