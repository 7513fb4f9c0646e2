// Lists: zCLinkList and zCLinkListSorted (singly linked, a head node embedded
// in the owner, element nodes from shared block pools) and zCCountedList (an
// intrusive list of elements that carry their own next pointer).
//
// Lists of world objects are built and torn down constantly, so their nodes
// come from two program-wide pools instead of the heap. The pools take no
// locks: nodes are taken and returned by one thread at a time. No list owns
// the objects its elements point to.
#pragma once

#include <cstddef>
#include <new>

class zCBlockPool;

// The shared node pools (4096 nodes a chunk, 20480 reserved each).
zCBlockPool& zCLinkList_NodePool();
zCBlockPool& zCLinkListSorted_NodePool();

namespace zListDetail {
// Nodes up to the pool's node size come from the pool, larger ones (lists of
// big records) from the heap.
void* AllocNode(size_t size);
void FreeNode(void* node, size_t size);
void* AllocSortedNode(size_t size);
void FreeSortedNode(void* node, size_t size);
void ReportNegativeCount();

template <class Node, class T>
class zCListOps {
public:
    // The data of the element at a 0-based index; a default value (null)
    // past the end.
    T GetAt(int index) const {
        const Node* n = Self()->next;
        for (; n && index > 0; --index) n = n->next;
        return (n && index == 0) ? n->data : T();
    }

    int GetNumInList() const {
        int count = 0;
        for (const Node* n = Self()->next; n; n = n->next) ++count;
        return count;
    }

    bool IsEmpty() const { return Self()->next == nullptr; }

    bool InList(const T& data) const {
        for (const Node* n = Self()->next; n; n = n->next)
            if (n->data == data) return true;
        return false;
    }

    // Unlinks the first node that holds the data and returns it to the pool.
    bool Remove(const T& data) {
        Node* prev = Self();
        for (Node* n = prev->next; n; prev = n, n = n->next) {
            if (n->data == data) {
                prev->next = n->next;
                n->next = nullptr;
                delete n;
                return true;
            }
        }
        return false;
    }

    // Unlinks a node of this list and returns it to the pool.
    bool RemoveNode(Node* node) {
        Node* prev = Self();
        for (Node* n = prev->next; n; prev = n, n = n->next) {
            if (n == node) {
                prev->next = n->next;
                n->next = nullptr;
                delete n;
                return true;
            }
        }
        return false;
    }

    // Returns every element node to the pool and clears the head.
    void FreeAll() {
        Node* n = Self()->next;
        Self()->next = nullptr;
        Self()->data = T();
        while (n) {
            Node* following = n->next;
            n->next = nullptr;
            delete n;
            n = following;
        }
    }

    Node* GetNextInList() const { return Self()->next; }
    const T& GetData() const { return Self()->data; }
    T& GetData() { return Self()->data; }

    class Iterator {
    public:
        explicit Iterator(Node* n) : node(n) {}
        T& operator*() const { return node->data; }
        Iterator& operator++() {
            node = node->next;
            return *this;
        }
        bool operator!=(const Iterator& other) const { return node != other.node; }

    private:
        Node* node;
    };
    Iterator begin() const { return Iterator(Self()->next); }
    Iterator end() const { return Iterator(nullptr); }

private:
    const Node* Self() const { return static_cast<const Node*>(this); }
    Node* Self() { return static_cast<Node*>(this); }
};
}  // namespace zListDetail

// A list is its head node: the head's data is unused, its next is the first
// element. Deleting a node frees every node after it.
template <class T>
class zCLinkList : public zListDetail::zCListOps<zCLinkList<T>, T> {
public:
    T data{};
    zCLinkList* next = nullptr;

    zCLinkList() = default;
    zCLinkList(const zCLinkList&) = delete;
    zCLinkList& operator=(const zCLinkList&) = delete;
    ~zCLinkList() { this->FreeAll(); }

    void InsertFront(const T& element) {
        zCLinkList* node = new zCLinkList;
        node->data = element;
        node->next = next;
        next = node;
    }

    static void* operator new(size_t size) { return zListDetail::AllocNode(size); }
    static void operator delete(void* p, size_t size) { zListDetail::FreeNode(p, size); }
    static void* operator new(size_t size, std::align_val_t a) { return ::operator new(size, a); }
    static void operator delete(void* p, std::align_val_t a) { ::operator delete(p, a); }
};

// The head's compare function decides the order: a new element goes before
// the first element that compare(new, element) ranks above it (result < 0),
// so equal elements keep their insertion order.
template <class T>
class zCLinkListSorted : public zListDetail::zCListOps<zCLinkListSorted<T>, T> {
public:
    using CompareFunc = int (*)(T a, T b);

    CompareFunc compare;
    T data{};
    zCLinkListSorted* next = nullptr;

    zCLinkListSorted() : compare(&DefaultCompare) {}
    explicit zCLinkListSorted(CompareFunc func) : compare(func ? func : &DefaultCompare) {}
    zCLinkListSorted(const zCLinkListSorted&) = delete;
    zCLinkListSorted& operator=(const zCLinkListSorted&) = delete;
    ~zCLinkListSorted() { this->FreeAll(); }

    static int DefaultCompare(T a, T b) { return a < b ? -1 : (b < a ? 1 : 0); }

    void SetCompare(CompareFunc func) { compare = func ? func : &DefaultCompare; }

    void InsertSorted(const T& element) {
        zCLinkListSorted* prev = this;
        while (prev->next && compare(element, prev->next->data) >= 0) prev = prev->next;
        zCLinkListSorted* node = new zCLinkListSorted(compare);
        node->data = element;
        node->next = prev->next;
        prev->next = node;
    }

    static void* operator new(size_t size) { return zListDetail::AllocSortedNode(size); }
    static void operator delete(void* p, size_t size) { zListDetail::FreeSortedNode(p, size); }
    static void* operator new(size_t size, std::align_val_t a) { return ::operator new(size, a); }
    static void operator delete(void* p, std::align_val_t a) { ::operator delete(p, a); }
};

// ---------------------------------------------------------------------------
// zCCountedList: elements link themselves through their own next field (Next
// names it); the list keeps count, last and first. An element is in at most
// one such list at a time.

template <class T, T* T::*Next = &T::next>
class zCCountedList {
public:
    int count = 0;
    T* last = nullptr;
    T* first = nullptr;

    zCCountedList() = default;
    zCCountedList(const zCCountedList&) = delete;
    zCCountedList& operator=(const zCCountedList&) = delete;

    int GetCount() const { return count; }
    T* GetFirst() const { return first; }
    T* GetLast() const { return last; }
    static T* GetNext(const T* element) { return element->*Next; }

    bool IsInList(const T* element) const {
        for (T* e = first; e; e = e->*Next)
            if (e == element) return true;
        return false;
    }

    // Appends at the end; an element already listed (or null) changes nothing.
    void Insert(T* element) { InsertAfter(last, element); }

    void InsertFront(T* element) { InsertAfter(nullptr, element); }

    // Links the element directly after another listed element (at the front
    // when that is null).
    void InsertAfter(T* after, T* element) {
        if (!element || IsInList(element)) return;
        if (after && !IsInList(after)) after = last;
        if (after) {
            element->*Next = after->*Next;
            after->*Next = element;
        } else {
            element->*Next = first;
            first = element;
        }
        if (last == after) last = element;
        ++count;
    }

    // Unlinks the element; an element that is not listed changes nothing.
    bool Remove(T* element) {
        if (!element) return false;
        T* prev = nullptr;
        T* e = first;
        while (e && e != element) {
            prev = e;
            e = e->*Next;
        }
        if (!e) return false;
        if (prev) prev->*Next = element->*Next;
        else first = element->*Next;
        if (last == element) last = prev;
        element->*Next = nullptr;
        if (--count < 0) {
            zListDetail::ReportNegativeCount();
            count = 0;
        }
        return true;
    }

    // Unlinks every element.
    void RemoveAll() {
        for (T* e = first; e;) {
            T* following = e->*Next;
            e->*Next = nullptr;
            e = following;
        }
        first = last = nullptr;
        count = 0;
    }
};
