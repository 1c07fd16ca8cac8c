// While a file decodes in the decoding helper, the thread that opened it waits. A program whose
// window must keep repainting and answering the window manager meanwhile sets a handler: Begin
// when a wait starts, Tick at least every DecodeWaitTickMs while it lasts, End when it is over.
// The handler is called on the waiting thread, whichever it is (a batch runs on a worker), and
// decides for itself what it may do there. Waits may nest (a handler's Tick never starts a decode,
// but a test may); each Begin has its End.
#pragma once

namespace pictor {

inline constexpr int DecodeWaitTickMs = 50;

class TDecodeWaitHandler {
public:
    virtual ~TDecodeWaitHandler() = default;
    virtual void Begin() {}
    virtual void Tick() {}
    virtual void End() {}
};

// The handler (none: nullptr); the caller keeps it alive while it is set.
void SetDecodeWaitHandler(TDecodeWaitHandler* handler);
TDecodeWaitHandler* DecodeWaitHandler();

// What the waiting code holds while it waits: Begin on construction, End on destruction, Tick
// between (Tick may be called as often as the waiting code wakes: the handler is told at most
// once a DecodeWaitTickMs / 5); nothing at all when no handler is set.
class TDecodeWaiting {
public:
    TDecodeWaiting();
    ~TDecodeWaiting();
    TDecodeWaiting(const TDecodeWaiting&) = delete;
    TDecodeWaiting& operator=(const TDecodeWaiting&) = delete;
    void Tick();

private:
    TDecodeWaitHandler* fHandler;
    long long fLastTickNs = 0;
};

} // namespace pictor
