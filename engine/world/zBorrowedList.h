// zCBorrowed: working lists of one call, borrowed from a pool of their type
// and given back with their storage when the call ends, so that the calls
// of a frame allocate nothing once the lists have grown. A call nested in
// another (a contact handler moving another object, a ray test inside a
// move) borrows lists of its own. Main thread only, like the world.
#pragma once

#include <utility>
#include <vector>

template <class T>
void zBorrowedClear(std::vector<T>& list) {
    list.clear();
}

template <class T>
class zCBorrowed {
public:
    zCBorrowed() {
        std::vector<T>& pool = Pool();
        if (!pool.empty()) {
            value = std::move(pool.back());
            pool.pop_back();
        }
    }
    ~zCBorrowed() {
        zBorrowedClear(value);
        Pool().push_back(std::move(value));
    }
    zCBorrowed(const zCBorrowed&) = delete;
    zCBorrowed& operator=(const zCBorrowed&) = delete;
    T& operator*() { return value; }
    T* operator->() { return &value; }

private:
    static std::vector<T>& Pool() {
        static std::vector<T> pool;
        return pool;
    }
    T value;
};
