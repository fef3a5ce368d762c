#pragma once

#include <juce_core/juce_core.h>

#include <atomic>
#include <memory>
#include <vector>

namespace quarniva
{

/**
    An object that the message thread replaces while the audio thread reads it: the
    message thread prepares a whole new object and installs it with one atomic store, so
    the audio thread sees the old object or the new one, never one half built.

    A replaced object is freed on the message thread, and only once the audio thread has
    been seen outside its read: the audio thread never frees anything.

    Threads:
    - install, getInstalled, freeRetired, the destructor: message thread.
    - Reader: audio thread, one reader at a time; it takes no lock and allocates nothing.
*/
template <typename Object>
class LiveObject
{
public:
    LiveObject() = default;

    /** The owner has left every render sequence by now: nothing reads any more. */
    ~LiveObject() { live.store (nullptr); }

    /** Makes next (may be null: nothing installed) the object the audio thread reads. */
    void install (std::unique_ptr<Object> next)
    {
        live.store (next.get());

        if (installed != nullptr)
            retired.push_back (std::move (installed));

        installed = std::move (next);
        freeRetired();
    }

    /** The object installed last, as the message thread sees it; null when none is. */
    const Object* getInstalled() const noexcept { return installed.get(); }

    /** Frees the replaced objects when the audio thread is outside its read. */
    void freeRetired()
    {
        // Every object in the list was replaced before this point; once the reader is seen
        // outside, any later read gets the new object.
        if (! retired.empty() && ! inUse.load())
            retired.clear();
    }

    /** The audio thread's view of the installed object for the life of the reader. */
    class Reader
    {
    public:
        explicit Reader (LiveObject& owner) noexcept : flag (owner.inUse)
        {
            // Marked before the pointer is read: see freeRetired.
            flag.store (true);
            object = owner.live.load();
        }

        ~Reader() { flag.store (false); }

        Object* get() const noexcept { return object; }

    private:
        std::atomic<bool>& flag;
        Object* object = nullptr;

        JUCE_DECLARE_NON_COPYABLE (Reader)
    };

private:
    std::atomic<Object*> live { nullptr };
    std::atomic<bool> inUse { false };
    std::unique_ptr<Object> installed;
    std::vector<std::unique_ptr<Object>> retired;

    JUCE_DECLARE_NON_COPYABLE (LiveObject)
};

} // namespace quarniva
