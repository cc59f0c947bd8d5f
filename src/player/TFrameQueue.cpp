/*
 * Passes decoded frames from one producer thread to one consumer thread through a ring of reusable
 * slots. The producer fills the slot from peek_writable() and publishes it with push(); the
 * consumer reads through peek_readable() or peek() and moves on with next(). flush() only posts a
 * limit, which the consumer applies later in DropFlushed().
 */
#include "player/TFrameQueue.h"

#include <algorithm>

#include "runtime/AVError.h"

namespace vantelo {

TFrameQueue::TFrameQueue(TAVPacketQueue* pktq, int max_size, bool keep_last)
    : pktq_(pktq), max_size_(std::clamp(max_size, 1, kMaxSlots)), keep_last_(keep_last)
{
    for (int i = 0; i < max_size_; i++) {
        queue_[i].frame = av_frame_alloc();
        if (!queue_[i].frame) {
            // The destructor does not run when a constructor throws, so the frames allocated so
            // far are released here.
            for (int j = 0; j < i; j++)
                av_frame_free(&queue_[j].frame);
            throw EAVError("Out of memory");
        }
    }
}

TFrameQueue::~TFrameQueue()
{
    for (int i = 0; i < max_size_; i++) {
        unref_item(&queue_[i]);
        av_frame_free(&queue_[i].frame);
        av_frame_free(&queue_[i].bmp);
    }
}

void TFrameQueue::Clear()
{
    std::lock_guard g(mutex_);
    for (int i = 0; i < max_size_; i++) {
        TVideoFrame& vp = queue_[i];
        if (vp.frame->buf[0] || vp.sub.num_rects || vp.sub.rects)
            unref_item(&vp);
        if (vp.bmp)
            av_frame_free(&vp.bmp);
    }
    if (size_ || rindex_ || windex_ || rindex_shown_ || pushed_) {
        size_ = rindex_ = windex_ = rindex_shown_ = 0;
        pushed_ = 0;
        // Numbering restarts at 0, so the limit must too: a leftover limit of 5 would drop seq 0
        // to 4.
        drop_before_.store(0);
    }
}

void TFrameQueue::unref_item(TVideoFrame* vp)
{
    av_frame_unref(vp->frame);
    avsubtitle_free(&vp->sub);
}

void TFrameQueue::signal()
{
    std::lock_guard g(mutex_);
    cond_.notify_all();
}

TVideoFrame* TFrameQueue::peek_writable()
{
    {
        std::unique_lock g(mutex_);
        cond_.wait(g, [&] { return size_ < max_size_ || pktq_->AbortRequest(); });
    }
    if (pktq_->AbortRequest())
        return nullptr;
    return &queue_[windex_];
}

void TFrameQueue::push()
{
    queue_[windex_].seq = pushed_++;
    if (++windex_ == max_size_)
        windex_ = 0;
    std::lock_guard g(mutex_);
    // Counted last: until size_ grows under the lock, the consumer does not take the filled slot
    // as readable.
    size_++;
    cond_.notify_all();
}

void TFrameQueue::flush()
{
    drop_before_.store(pushed_, std::memory_order_release);
}

// Discards frames whose seq is below the limit: after five pushes and a flush, limit 5 drops seq 0
// to 4. The lock is released before next(), which takes the same non-recursive mutex.
void TFrameQueue::DropFlushed()
{
    const int64_t limit = drop_before_.load(std::memory_order_acquire);
    for (;;) {
        {
            std::lock_guard g(mutex_);
            if (Remaining() <= 0 || pktq_->AbortRequest())
                return;
        }
        if (peek()->seq >= limit)
            return;
        next();
    }
}

int TFrameQueue::Remaining() const
{
    return size_ - rindex_shown_;
}

TVideoFrame* TFrameQueue::peek_readable(bool block)
{
    DropFlushed();
    {
        std::unique_lock g(mutex_);
        if (block)
            cond_.wait(g, [&] { return Remaining() > 0 || pktq_->AbortRequest(); });
        else if (Remaining() <= 0 && !pktq_->AbortRequest())
            return nullptr;
    }
    if (pktq_->AbortRequest())
        return nullptr;
    // A flush may have come in while we waited.
    DropFlushed();
    std::lock_guard g(mutex_);
    if (Remaining() <= 0)
        return nullptr;
    return &queue_[(rindex_ + rindex_shown_) % max_size_];
}

TVideoFrame* TFrameQueue::peek()
{
    return &queue_[(rindex_ + rindex_shown_) % max_size_];
}

TVideoFrame* TFrameQueue::peek_next()
{
    return &queue_[(rindex_ + rindex_shown_ + 1) % max_size_];
}

TVideoFrame* TFrameQueue::peek_last()
{
    return &queue_[rindex_];
}

void TFrameQueue::next()
{
    // With keep_last the first call only marks the slot as shown: size_ stays, but Remaining()
    // falls by one. Later calls free that slot, and the following frame becomes the shown one.
    if (keep_last_ && !rindex_shown_) {
        rindex_shown_ = 1;
        return;
    }
    unref_item(&queue_[rindex_]);
    if (++rindex_ == max_size_)
        rindex_ = 0;
    std::lock_guard g(mutex_);
    size_--;
    cond_.notify_all();
}

int TFrameQueue::nb_remaining()
{
    DropFlushed();
    std::lock_guard g(mutex_);
    return Remaining();
}

int TFrameQueue::size() const
{
    std::lock_guard g(mutex_);
    return size_;
}

int64_t TFrameQueue::last_pos()
{
    const TVideoFrame& fp = queue_[rindex_];
    // A frame from an earlier serial gives -1, not a stale position.
    if (rindex_shown_ && fp.serial == pktq_->Serial())
        return fp.pos;
    return -1;
}

}  // namespace vantelo
