#pragma once
// Intrusive reference counting: the base of the program's shared objects.
//
// A RefObj starts with a count of 1 that belongs to whoever constructed it.
// RefObj::Ptr takes over a reference it is given (it does not add one) and
// releases it when it lets go; copying a Ptr adds one. The object is deleted,
// on the thread that drops it, when the count reaches 0.
//
// Thread: any (the count is atomic; the object itself is not made safe).

#include <atomic>
#include <cstdint>
#include <utility>

class RefObj
{
public:
    template <class T>
    class Ptr;

    RefObj() = default;
    RefObj(const RefObj&) : m_count(1) {}
    RefObj& operator=(const RefObj&) { return *this; }
    virtual ~RefObj() = default;

    void addRef() noexcept { m_count.fetch_add(1); }

    // Adds a reference unless the count has already reached 0; returns
    // whether it took one. For registries that list objects without holding
    // references: an entry may have lost its last reference and be about to
    // unlink itself in its destructor, and must not be revived then.
    [[nodiscard]] bool tryAddRef() noexcept
    {
        int32_t count = m_count.load(std::memory_order_relaxed);
        while (count > 0)
            if (m_count.compare_exchange_weak(count, count + 1))
                return true;
        return false;
    }

    // Drops one reference; deletes the object when none is left. The object
    // must not be touched after the call.
    void release() noexcept
    {
        if (m_count.fetch_sub(1) - 1 <= 0)
            delete this;
    }

    // The same, as plain functions, for places that take a function pointer.
    static void release(RefObj* obj) noexcept { obj->release(); }
    template <class T>
    static void release(Ptr<T>* handle) noexcept
    {
        handle->reset();
    }

    // Whether the caller's reference is the only one left: no other thread
    // can reach the object then, and their last uses of it happened before
    // (acquire, against the release in release()).
    bool soleReference() const noexcept { return m_count.load(std::memory_order_acquire) == 1; }

    // For tests and memory reports only: the count can change at any moment.
    int32_t refCount() const noexcept { return m_count.load(std::memory_order_relaxed); }

private:
    std::atomic<int32_t> m_count{1};
};

// The owning handle. T is RefObj or a class derived from it.
template <class T>
class RefObj::Ptr
{
public:
    Ptr() noexcept = default;
    Ptr(std::nullptr_t) noexcept {}
    // Takes over a reference that the caller holds; adds none.
    explicit Ptr(T* p) noexcept : m_p(p) {}
    Ptr(const Ptr& o) noexcept : m_p(o.m_p) { if (m_p) m_p->addRef(); }
    Ptr(Ptr&& o) noexcept : m_p(std::exchange(o.m_p, nullptr)) {}
    template <class U>
    Ptr(const Ptr<U>& o) noexcept : m_p(o.get()) { if (m_p) m_p->addRef(); }
    template <class U>
    Ptr(Ptr<U>&& o) noexcept : m_p(o.detach()) {}
    ~Ptr() { if (m_p) m_p->release(); }

    // Adds a reference to the new object first, then releases the old one, so
    // that assigning an object to its own holder keeps it alive.
    Ptr& operator=(T* p) noexcept
    {
        if (p) p->addRef();
        T* old = std::exchange(m_p, p);
        if (old) old->release();
        return *this;
    }
    Ptr& operator=(const Ptr& o) noexcept { return *this = o.m_p; }
    Ptr& operator=(Ptr&& o) noexcept
    {
        if (this != &o) {
            T* old = std::exchange(m_p, std::exchange(o.m_p, nullptr));
            if (old) old->release();
        }
        return *this;
    }
    Ptr& operator=(std::nullptr_t) noexcept { reset(); return *this; }

    // Takes over a reference the caller holds, like the constructor.
    void attach(T* p) noexcept
    {
        T* old = std::exchange(m_p, p);
        if (old) old->release();
    }
    // Gives up the reference without releasing it.
    [[nodiscard]] T* detach() noexcept { return std::exchange(m_p, nullptr); }
    void reset() noexcept
    {
        if (T* old = std::exchange(m_p, nullptr)) old->release();
    }

    T* get() const noexcept { return m_p; }
    T& operator*() const noexcept { return *m_p; }
    T* operator->() const noexcept { return m_p; }
    explicit operator bool() const noexcept { return m_p != nullptr; }

    friend bool operator==(const Ptr& a, const Ptr& b) noexcept { return a.m_p == b.m_p; }
    friend bool operator==(const Ptr& a, const T* b) noexcept { return a.m_p == b; }
    friend bool operator==(const Ptr& a, std::nullptr_t) noexcept { return a.m_p == nullptr; }

private:
    T* m_p = nullptr;
};

// Makes a new object held by one handle: the count stays at 1.
template <class T, class... Args>
RefObj::Ptr<T> makeRef(Args&&... args)
{
    return RefObj::Ptr<T>(new T(std::forward<Args>(args)...));
}

// One more counted reference to an object already held (most often this,
// for a closure that must keep its object alive): adds one and hands it to
// the returned handle.
//
//   ASIO::postTo(io, retain(this), [](Resolver& r) { r.runTasks(); });
template <class T>
RefObj::Ptr<T> retain(T* obj) noexcept
{
    if (obj)
        obj->addRef();
    return RefObj::Ptr<T>(obj);
}

// For objects whose lifetime the object decides itself: releaseRef() is the
// derived class's choice (it may delete the object or not). Holders still
// count their references, so it can be held by the same kind of handle.
class CustomRefObj
{
public:
    CustomRefObj() = default;
    CustomRefObj(const CustomRefObj&) : m_count(1) {}
    CustomRefObj& operator=(const CustomRefObj&) { return *this; }
    virtual ~CustomRefObj() = default;

    void addRef() noexcept { m_count.fetch_add(1); }
    // Drops one reference; when none is left, the derived class's releaseRef
    // decides what happens.
    void release() noexcept
    {
        if (m_count.fetch_sub(1) - 1 <= 0)
            releaseRef();
    }
    int32_t refCount() const noexcept { return m_count.load(std::memory_order_relaxed); }

protected:
    // Called once the last reference is gone.
    virtual void releaseRef() = 0;

private:
    std::atomic<int32_t> m_count{1};
};
