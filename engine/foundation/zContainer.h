// zCArray and zCArraySort: the engine's growable arrays.
//
// Storage is one block made with array allocation: element types with
// constructors get every slot default-constructed (so callers may lower or
// raise numInArray within numAlloc), plain types get uninitialised memory.
// Element types therefore need a default constructor.
// Elements are moved with move-assignment, never with byte copies, so arrays
// of zSTRING and other class types are safe. The arrays never own what their
// pointer elements point to.
#pragma once

#include <cstddef>
#include <cstdint>
#include <type_traits>
#include <utility>

// Fatal texts of checked access; defined in zContainer.cpp so the log header
// stays out of this one.
namespace zContainerDetail {
void ReportCheckedAccess(const char* text);
// The C library's quicksort over n elements of the given size.
void QuickSortBytes(void* base, size_t n, size_t size, int (*compare)(const void*, const void*));
}  // namespace zContainerDetail

template <class T>
class zCArray {
public:
    // Read directly by many users; numInArray <= numAlloc always.
    T* array = nullptr;
    int numAlloc = 0;
    int numInArray = 0;

    zCArray() = default;
    // An empty array with room for the given number of elements.
    explicit zCArray(int reserve) { Reserve(reserve); }
    zCArray(const zCArray& other) { CopyFrom(other); }
    zCArray(zCArray&& other) noexcept
        : array(std::exchange(other.array, nullptr)),
          numAlloc(std::exchange(other.numAlloc, 0)),
          numInArray(std::exchange(other.numInArray, 0)) {}
    zCArray& operator=(const zCArray& other) {
        if (this != &other) {
            ReleaseStorage();
            CopyFrom(other);
        }
        return *this;
    }
    zCArray& operator=(zCArray&& other) noexcept {
        if (this != &other) {
            ReleaseStorage();
            array = std::exchange(other.array, nullptr);
            numAlloc = std::exchange(other.numAlloc, 0);
            numInArray = std::exchange(other.numInArray, 0);
        }
        return *this;
    }
    ~zCArray() { ReleaseStorage(); }

    void ReleaseStorage() {
        delete[] array;
        array = nullptr;
        numAlloc = 0;
        numInArray = 0;
    }

    void GrowBy(int n) {
        if (n < 1) return;
        Reallocate(numAlloc + n);
    }

    void Reserve(int n) {
        if (numAlloc >= n) return;
        Reallocate(n);
    }

    // Releases the spare storage; the elements stay.
    void Compact() {
        if (numInArray == numAlloc) return;
        if (numInArray == 0) {
            ReleaseStorage();
            return;
        }
        Reallocate(numInArray);
    }

    // Empties the array and keeps its storage.
    void EmptyList() {
        if constexpr (!std::is_trivially_destructible_v<T>)
            for (int i = 0; i < numInArray; ++i) array[i] = T();
        numInArray = 0;
    }

    int Append(const T& element) {
        if (NeedsGrowth()) {
            T copy(element);  // the element may live in this array's block
            Grow();
            array[numInArray++] = std::move(copy);
        } else {
            array[numInArray++] = element;
        }
        return numInArray;
    }

    int Append(T&& element) {
        if (NeedsGrowth()) {
            T moved(std::move(element));
            Grow();
            array[numInArray++] = std::move(moved);
        } else {
            array[numInArray++] = std::move(element);
        }
        return numInArray;
    }

    // An index outside 0..numInArray is taken as the nearest end.
    void InsertAt(const T& element, int index) {
        T copy(element);
        if (NeedsGrowth()) Grow();
        if (index < 0) index = 0;
        if (index > numInArray) index = numInArray;
        for (int i = numInArray; i > index; --i) array[i] = std::move(array[i - 1]);
        array[index] = std::move(copy);
        ++numInArray;
    }

    void InsertFront(const T& element) { InsertAt(element, 0); }

    void RemoveAtKeepOrder(int index) {
        if (index < 0 || index >= numInArray) return;
        for (int i = index; i + 1 < numInArray; ++i) array[i] = std::move(array[i + 1]);
        --numInArray;
        ClearSlot(numInArray);
    }

    // Removes the element at the index; the last element takes its place.
    void RemoveIndex(int index) {
        if (index < 0 || index >= numInArray) return;
        --numInArray;
        if (index != numInArray) array[index] = std::move(array[numInArray]);
        ClearSlot(numInArray);
    }

    // Index where the value was found, or the count when it is absent.
    int RemoveUnordered(const T& value) {
        const int index = Search(value);
        if (index < 0) return numInArray;
        RemoveIndex(index);
        return index;
    }

    // Removes the first occurrence keeping the order of the rest; index where
    // it was found, or the count when it is absent.
    int Remove(const T& value) {
        const int index = Search(value);
        if (index < 0) return numInArray;
        RemoveAtKeepOrder(index);
        return index;
    }

    int Search(const T& value) const {
        for (int i = 0; i < numInArray; ++i)
            if (array[i] == value) return i;
        return -1;
    }

    bool Contains(const T& value) const { return Search(value) >= 0; }

    // Checked access: an empty array is a Fatal error; the index is clamped.
    T& GetSafe(int index) {
        return CheckedAt(index, "D: zTree(zCArray::GetSafe): numInArray<=0",
                         "D: zTree(zCArray::GetSafe): numAlloc  <=0");
    }

    const T& GetSafe(int index) const { return const_cast<zCArray*>(this)->GetSafe(index); }

    T& operator[](int index) { return array[index]; }
    const T& operator[](int index) const { return array[index]; }

    int GetNum() const { return numInArray; }
    bool IsEmpty() const { return numInArray == 0; }
    T* GetArray() const { return array; }

    T* begin() { return array; }
    T* end() { return array + numInArray; }
    const T* begin() const { return array; }
    const T* end() const { return array + numInArray; }

protected:
    bool NeedsGrowth() const { return numAlloc < numInArray + 1; }

    // By 16 while small, then by half: capacities 16, 24, 36, 54, 81, 121 ...
    void Grow() { GrowBy(numAlloc < 16 ? 16 : numAlloc / 2); }

    void Reallocate(int count) {
        T* block = new T[static_cast<size_t>(count)];
        for (int i = 0; i < numInArray; ++i) block[i] = std::move(array[i]);
        delete[] array;
        array = block;
        numAlloc = count;
    }

    // A vacated slot must not keep a moved-from object's resources alive.
    void ClearSlot(int index) {
        if constexpr (!std::is_trivially_destructible_v<T>) array[index] = T();
    }

    T& CheckedAt(int index, const char* emptyText, const char* noStorageText) {
        if (numInArray < 1) {
            zContainerDetail::ReportCheckedAccess(emptyText);
            return Fallback();
        }
        if (numAlloc < 1) {
            zContainerDetail::ReportCheckedAccess(noStorageText);
            return Fallback();
        }
        if (index < 0) index = 0;
        if (index >= numInArray) index = numInArray - 1;
        return array[index];
    }

private:
    // Reached only when the fatal routine returns (tests): a harmless element
    // instead of memory outside the block.
    T& Fallback() {
        if (numAlloc > 0) return array[0];
        static T scratch;
        scratch = T();
        return scratch;
    }

    void CopyFrom(const zCArray& other) {
        if (other.numInArray <= 0) return;
        array = new T[static_cast<size_t>(other.numInArray)];
        for (int i = 0; i < other.numInArray; ++i) array[i] = other.array[i];
        numAlloc = other.numInArray;
        numInArray = other.numInArray;
    }
};

// ---------------------------------------------------------------------------
// zCArraySort: the order is kept by the users, through InsertOrdered or by
// appending in any order and calling QuickSort before searching.

template <class T>
class zCArraySort : public zCArray<T> {
public:
    using CompareFunc = int (*)(const T* a, const T* b);

    zCArraySort() = default;
    explicit zCArraySort(int reserve) : zCArray<T>(reserve) {}

    // Orders pointers, numbers and identifiers by value (numbers as unsigned);
    // plain records by their first 32 bits read as an unsigned number; class
    // types (strings) by their own operator <.
    static int DefaultCompare(const T* a, const T* b) {
        if constexpr (std::is_pointer_v<T>) {
            const auto x = reinterpret_cast<uintptr_t>(*a), y = reinterpret_cast<uintptr_t>(*b);
            return x < y ? -1 : (x > y ? 1 : 0);
        } else if constexpr (std::is_enum_v<T>) {
            using U = std::make_unsigned_t<std::underlying_type_t<T>>;
            const U x = static_cast<U>(*a), y = static_cast<U>(*b);
            return x < y ? -1 : (x > y ? 1 : 0);
        } else if constexpr (std::is_integral_v<T>) {
            using U = std::make_unsigned_t<T>;
            const U x = static_cast<U>(*a), y = static_cast<U>(*b);
            return x < y ? -1 : (x > y ? 1 : 0);
        } else if constexpr (sizeof(T) >= 4 && std::is_trivially_copyable_v<T>) {
            uint32_t x, y;
            __builtin_memcpy(&x, a, 4);
            __builtin_memcpy(&y, b, 4);
            return x < y ? -1 : (x > y ? 1 : 0);
        } else if constexpr (requires(const T& x) { x < x; }) {
            return *a < *b ? -1 : (*b < *a ? 1 : 0);
        } else {
            return 0;  // no order of its own: give the array a compare function
        }
    }

    void SetCompare(CompareFunc func) { compare = func ? func : &DefaultCompare; }
    CompareFunc GetCompare() const { return compare; }

    // Inserts at the place found by bisection, before an equal element met
    // there; returns the new count.
    int InsertOrdered(const T& element) {
        T copy(element);
        if (this->NeedsGrowth()) this->Grow();
        T* a = this->array;
        const int count = this->numInArray;
        int lo = 0, hi = count - 1, mid = (lo + hi) / 2;
        while (lo < hi) {
            if (compare(&copy, &a[mid]) <= 0) hi = mid - 1;
            else lo = mid + 1;
            mid = (lo + hi) / 2;
        }
        int pos = 0;
        if (count > 0 && mid < count) pos = mid + (compare(&copy, &a[mid]) > 0 ? 1 : 0);
        for (int i = count; i > pos; --i) a[i] = std::move(a[i - 1]);
        a[pos] = std::move(copy);
        return ++this->numInArray;
    }

    // Index of an element that compares equal to the key, or -1.
    int BinaryFind(const T& key) const {
        const int count = this->numInArray;
        if (count <= 0) return -1;
        const T* a = this->array;
        int lo = 0, hi = count - 1, mid = (lo + hi) / 2;
        for (;;) {
            const int r = compare(&key, &a[mid]);
            if (lo >= hi) return r == 0 ? mid : -1;
            if (r > 0) lo = mid + 1;
            else if (r == 0) return mid;
            else hi = mid - 1;
            mid = (lo + hi) / 2;
        }
    }

    bool IsInList(const T& key) const { return BinaryFind(key) >= 0; }

    // Sorts with the C library's quicksort and the compare function.
    void QuickSort() {
        const int count = this->numInArray;
        if (count < 2) return;
        CompareFunc saved = activeCompare;
        activeCompare = compare;
        if constexpr (std::is_trivially_copyable_v<T>) {
            zContainerDetail::QuickSortBytes(this->array, static_cast<size_t>(count), sizeof(T),
                                             &CompareThunk);
        } else {
            // Class elements are not moved byte-wise: sort their addresses,
            // then move the elements into that order.
            T** order = new T*[static_cast<size_t>(count)];
            for (int i = 0; i < count; ++i) order[i] = &this->array[i];
            zContainerDetail::QuickSortBytes(order, static_cast<size_t>(count), sizeof(T*),
                                             &IndirectCompareThunk);
            T* sorted = new T[static_cast<size_t>(count)];
            for (int i = 0; i < count; ++i) sorted[i] = std::move(*order[i]);
            for (int i = 0; i < count; ++i) this->array[i] = std::move(sorted[i]);
            delete[] sorted;
            delete[] order;
        }
        activeCompare = saved;
    }

    T& GetSafe(int index) {
        return this->CheckedAt(index, "D: zTree(zCArraySort::GetSafe): numInArray<=0",
                               "D: zTree(zCArraySort::GetSafe): numAlloc  <=0");
    }
    const T& GetSafe(int index) const { return const_cast<zCArraySort*>(this)->GetSafe(index); }

private:
    static int CompareThunk(const void* a, const void* b) {
        return activeCompare(static_cast<const T*>(a), static_cast<const T*>(b));
    }
    static int IndirectCompareThunk(const void* a, const void* b) {
        return activeCompare(*static_cast<T* const*>(a), *static_cast<T* const*>(b));
    }

    CompareFunc compare = &DefaultCompare;
    // The C library's quicksort passes no context to its compare function.
    static inline thread_local CompareFunc activeCompare = nullptr;
};
