#include "widgets/message_queue.h"

#include "platform/widget_init.h"

extern "C" {

WidgetMessage g_pMQ[kMessageQueueLength] = {};
uint32_t g_ulMQRead = 0;
uint32_t g_ulMQWrite = 0;
uint8_t g_ucMQMutex = 0;
uint32_t g_ulToCheckIO = 0;

#if defined(PANEL_HOST)
void (*g_pfnMQConsumerHook)(void) = nullptr;
#endif

} // extern "C"

namespace {

constexpr uint32_t kIndexMask = kMessageQueueLength - 1;
static_assert((kMessageQueueLength & kIndexMask) == 0, "ring length must be a power of two");

constexpr uint32_t nextIndex(uint32_t index) {
    return (index + 1) & kIndexMask;
}
constexpr uint32_t previousIndex(uint32_t index) {
    return (index - 1) & kIndexMask;
}

// Each index has one writer. The entry behind an index is complete before the index is
// published (release), and whoever reads the index sees that entry (acquire). On the single-core
// panel this only keeps the compiler from moving the stores; on a host it orders the threads.
inline uint32_t loadIndex(const uint32_t& index) {
    return __atomic_load_n(&index, __ATOMIC_ACQUIRE);
}
inline void publishIndex(uint32_t& index, uint32_t value) {
    __atomic_store_n(&index, value, __ATOMIC_RELEASE);
}

// Takes the oldest waiting entry. The read index moves past it before it is copied: a producer
// arriving mid-copy then sees the entry as free, and the one always-free entry keeps it from
// being filled, so neither a merge nor a new message can touch what is being copied.
WidgetMessage takeOldest() {
    const uint32_t read = __atomic_load_n(&g_ulMQRead, __ATOMIC_RELAXED);
    publishIndex(g_ulMQRead, nextIndex(read));
    // A release store keeps earlier accesses before it, not later ones: without this fence the
    // compiler may read the entry before the advance, where an interrupting merge is lost.
    __atomic_signal_fence(__ATOMIC_SEQ_CST);
#if defined(PANEL_HOST)
    if (g_pfnMQConsumerHook != nullptr) {
        g_pfnMQConsumerHook();
    }
#endif
    return g_pMQ[read];
}

inline bool queueEmpty() {
    return loadIndex(g_ulMQRead) == loadIndex(g_ulMQWrite);
}

void deliver(const WidgetMessage& entry) {
    const uint32_t stop = (entry.flags & MQ_FLAG_STOP_ON_HANDLED) != 0 ? 1 : 0;
    if ((entry.flags & MQ_FLAG_POST_ORDER) != 0) {
        WidgetMessageSendPostOrder(entry.widget, entry.message, entry.param1, entry.param2, stop);
    } else {
        WidgetMessageSendPreOrder(entry.widget, entry.message, entry.param1, entry.param2, stop);
    }
}

// Stores into the rest of the queue fill an entry that no one else can see yet.
bool appendLocked(Widget* widget, uint32_t message, uint32_t param1, uint32_t param2,
                  uint32_t postOrder, uint32_t stopOnHandled) {
    const uint32_t write = __atomic_load_n(&g_ulMQWrite, __ATOMIC_RELAXED);
    const uint32_t read = loadIndex(g_ulMQRead);
    if (message == MSG_PTR_MOVE && read != write) {
        WidgetMessage& newest = g_pMQ[previousIndex(write)];
        if (newest.message == MSG_PTR_MOVE) {
            // Only the latest position of a stream of moves matters.
            newest.param1 = param1;
            newest.param2 = param2;
            return true;
        }
    }
    if (nextIndex(write) == read) {
        return false; // one entry stays free, so full and empty differ
    }
    WidgetMessage& entry = g_pMQ[write];
    entry.flags = (postOrder != 0 ? uint32_t{MQ_FLAG_POST_ORDER} : 0u) |
                  (stopOnHandled != 0 ? uint32_t{MQ_FLAG_STOP_ON_HANDLED} : 0u);
    entry.widget = widget;
    entry.message = message;
    entry.param1 = param1;
    entry.param2 = param2;
    publishIndex(g_ulMQWrite, nextIndex(write));
    return true;
}

} // namespace

extern "C" {

int32_t RAM_WidgetMessageQueueAdd(Widget* widget, uint32_t message, uint32_t param1,
                                  uint32_t param2, uint32_t postOrder, uint32_t stopOnHandled) {
    if (message == MSG_CHECK_IO) {
        // Counted from the tick interrupt without the lock: a plain increment, which nothing at
        // thread level can interrupt.
        const uint32_t count = __atomic_load_n(&g_ulToCheckIO, __ATOMIC_RELAXED);
        __atomic_store_n(&g_ulToCheckIO, count + 1, __ATOMIC_RELAXED);
        return 1;
    }
    if (WidgetMutexGet(&g_ucMQMutex) != 0) {
        return 0; // another producer is inside; it holds the lock, so do not release it
    }
    const bool kept = appendLocked(widget, message, param1, param2, postOrder, stopOnHandled);
    WidgetMutexPut(&g_ucMQMutex);
    return kept ? 1 : 0;
}

void RAM_WidgetMessageQueueProcess(void) {
    while (!queueEmpty()) {
        deliver(takeOldest());
    }
    if (__atomic_load_n(&g_ulToCheckIO, __ATOMIC_RELAXED) != 0) {
        // One run however many requests were counted; those counted meanwhile are absorbed.
        WidgetMsgProc proc = pfnNullWidgetMsgProc;
        if (proc != nullptr) {
            proc(nullptr, MSG_CHECK_IO, 0, 0);
        }
        __atomic_store_n(&g_ulToCheckIO, 0u, __ATOMIC_RELAXED);
    }
}

void RAM_WidgetMessageQueueProcessEx(uint32_t message) {
    // Every entry is consumed as it is met; only those of the given code are delivered.
    while (!queueEmpty()) {
        const WidgetMessage entry = takeOldest();
        if (entry.message == message) {
            deliver(entry);
        }
    }
}

void RAM_WidgetMessageQueueClear(void) {
    publishIndex(g_ulMQRead, loadIndex(g_ulMQWrite));
}

int32_t RAM_WidgetPointerMessage(uint32_t message, uint32_t param1, uint32_t param2) {
    return WidgetMessageQueueAdd(&g_sRoot, message, param1, param2, 1, 1);
}

void RAM_WidgetMutexInit(uint8_t* lock) {
    __atomic_store_n(lock, uint8_t{0}, __ATOMIC_RELAXED);
}

uint32_t RAM_WidgetMutexGet(uint8_t* lock) {
#if defined(__arm__)
    // One exclusive load and, if the byte was free, one exclusive store: never a retry, so an
    // interrupt that finds the lock taken gives up instead of waiting for its own victim.
    uint32_t value;
    __asm__ volatile("ldrexb %0, [%1]" : "=r"(value) : "r"(lock) : "memory");
    if (value != 0) {
        __asm__ volatile("clrex" ::: "memory");
        return value;
    }
    uint32_t failed;
    __asm__ volatile("strexb %0, %2, [%1]" : "=&r"(failed) : "r"(lock), "r"(1u) : "memory");
    return failed != 0 ? 1u : 0u;
#else
    uint8_t seen = 0;
    if (__atomic_compare_exchange_n(lock, &seen, uint8_t{1}, false, __ATOMIC_ACQUIRE,
                                    __ATOMIC_ACQUIRE)) {
        return 0;
    }
    return seen;
#endif
}

void RAM_WidgetMutexPut(uint8_t* lock) {
    __atomic_store_n(lock, uint8_t{0}, __ATOMIC_RELEASE);
}

} // extern "C"
