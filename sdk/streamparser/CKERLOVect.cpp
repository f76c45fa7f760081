/*
 * Keeps a doubly linked chain behind a head node, with m_pLast tracking the tail so appends need
 * no walk; positional access walks from the head through NodeAt. Elements are released only when
 * the list owns them. CKerloStack adds queue push and pop that park unlinked nodes in a spare
 * chain for reuse, and pop never releases the element it returns.
 */
#include "CKERLOVect.h"

#include <new>

CKERLOVect::CKERLOVect(bool in_bOwner, KERLO_RELEASE_FUNC in_pRelease)
    : m_Head{nullptr, nullptr, nullptr}, m_pLast(&m_Head), m_iCount(0), m_iGrowBy(1), m_bOwner(in_bOwner),
      m_pRelease(in_pRelease) {}

CKERLOVect::~CKERLOVect() {
    RemoveAll();
}

void CKERLOVect::Init(bool in_bOwner, KERLO_RELEASE_FUNC in_pRelease) {
    RemoveAll();
    m_bOwner = in_bOwner;
    m_pRelease = in_pRelease;
    m_iGrowBy = 1;
}

void CKERLOVect::ReleaseElement(void* in_pElement) {
    if (!m_bOwner || !in_pElement) {
        return;
    }
    if (m_pRelease) {
        m_pRelease(in_pElement);
    } else {
        // Without a release function the element is taken as a new[]-allocated byte block.
        delete[] static_cast<unsigned char*>(in_pElement);
    }
}

CKERLOVect::Node* CKERLOVect::NodeAt(int in_iPos) const {
    if (in_iPos < 0 || in_iPos >= m_iCount) {
        return nullptr;
    }
    Node* n = m_Head.pNext;
    for (int i = 0; i < in_iPos; ++i) {
        n = n->pNext;
    }
    return n;
}

int CKERLOVect::Append(void* in_pElement) {
    Node* n = new (std::nothrow) Node{in_pElement, nullptr, m_pLast};
    if (!n) {
        return 0;
    }
    m_pLast->pNext = n;
    m_pLast = n;
    ++m_iCount;
    return 1;
}

int CKERLOVect::AppendFirst(void* in_pElement) {
    // An empty list goes through Append so that m_pLast moves off the head.
    if (m_iCount == 0) {
        return Append(in_pElement);
    }
    Node* first = m_Head.pNext;
    Node* n = new (std::nothrow) Node{in_pElement, first, &m_Head};
    if (!n) {
        return 0;
    }
    first->pPrev = n;
    m_Head.pNext = n;
    ++m_iCount;
    return 1;
}

int CKERLOVect::InsertElementAt(int in_iPos, void* in_pElement) {
    if (m_iCount == 0) {
        return Append(in_pElement);
    }
    Node* at = NodeAt(in_iPos);
    if (!at) {
        return 0;
    }
    // at->pPrev is never null: for position 0 it is the head node. The tail does not change, since
    // the new node goes before an existing one.
    Node* n = new (std::nothrow) Node{in_pElement, at, at->pPrev};
    if (!n) {
        return 0;
    }
    at->pPrev->pNext = n;
    at->pPrev = n;
    ++m_iCount;
    return 1;
}

void* CKERLOVect::GetElementAt(int in_iPos) const {
    Node* n = NodeAt(in_iPos);
    return n ? n->pElement : nullptr;
}

int CKERLOVect::SetElementAt(int in_iPos, void* in_pElement) {
    Node* n = NodeAt(in_iPos);
    if (!n) {
        return 0;
    }
    void* old = n->pElement;
    n->pElement = in_pElement;
    // Setting the same pointer again does not release it, so the list never holds a released
    // element that way.
    if (old != in_pElement) {
        ReleaseElement(old);
    }
    return 1;
}

int CKERLOVect::SetElementAtEx(int in_iPos, void* in_pElement, void** out_ppOld) {
    Node* n = NodeAt(in_iPos);
    if (!n) {
        return 0;
    }
    if (out_ppOld) {
        *out_ppOld = n->pElement;
    }
    n->pElement = in_pElement;
    return 1;
}

void* CKERLOVect::RemoveElementAt(int in_iPos) {
    Node* n = NodeAt(in_iPos);
    if (!n) {
        return nullptr;
    }
    n->pPrev->pNext = n->pNext;
    if (n->pNext) {
        n->pNext->pPrev = n->pPrev;
    } else {
        // Removing the tail moves m_pLast back to the previous node, possibly the head.
        m_pLast = n->pPrev;
    }
    --m_iCount;
    void* element = n->pElement;
    delete n;
    // The node is freed before the element is released; the pointer is returned either way.
    ReleaseElement(element);
    return element;
}

void CKERLOVect::RemoveAll() {
    Node* n = m_Head.pNext;
    while (n) {
        Node* next = n->pNext;
        ReleaseElement(n->pElement);
        delete n;
        n = next;
    }
    m_Head.pNext = nullptr;
    m_pLast = &m_Head;
    m_iCount = 0;
}

int CKERLOVect::Find(void* in_pKey, void** out_ppFound, KERLO_COMPARE_FUNC in_pCompare) const {
    int pos = 0;
    for (Node* n = m_Head.pNext; n; n = n->pNext, ++pos) {
        bool hit = in_pCompare ? in_pCompare(in_pKey, n->pElement) == 0 : n->pElement == in_pKey;
        if (hit) {
            if (out_ppFound) {
                *out_ppFound = n->pElement;
            }
            return pos;
        }
    }
    return -1;
}

int CKERLOVect::FindIndex(void* in_pElement) const {
    return Find(in_pElement, nullptr, nullptr);
}

void CKERLOVect::Reverse() {
    if (m_iCount < 2) {
        return;
    }
    Node* oldFirst = m_Head.pNext;
    Node* n = oldFirst;
    Node* prev = nullptr;
    // Swaps each node's links: with A,B,C the chain becomes C,B,A, C's pPrev is set to the head
    // below, and A, with pNext null, becomes the tail.
    while (n) {
        Node* next = n->pNext;
        n->pNext = prev;
        n->pPrev = next;
        prev = n;
        n = next;
    }
    m_Head.pNext = prev;
    prev->pPrev = &m_Head;
    m_pLast = oldFirst;
}

CKerloStack::~CKerloStack() {
    // Only spare nodes are freed here; live nodes are freed by the base destructor through
    // RemoveAll.
    while (m_pSpare) {
        Node* next = m_pSpare->pNext;
        delete m_pSpare;
        m_pSpare = next;
    }
}

int CKerloStack::push(void* in_pElement) {
    if (!m_pSpare) {
        return Append(in_pElement);
    }
    Node* n = m_pSpare;
    m_pSpare = n->pNext;
    *n = Node{in_pElement, nullptr, m_pLast};
    m_pLast->pNext = n;
    m_pLast = n;
    ++m_iCount;
    return 1;
}

void* CKerloStack::pop() {
    if (m_iCount == 0) {
        return nullptr;
    }
    Node* n = m_Head.pNext;
    m_Head.pNext = n->pNext;
    if (n->pNext) {
        // The new first node points back to the head, as InsertElementAt relies on pPrev.
        n->pNext->pPrev = &m_Head;
    } else {
        m_pLast = &m_Head;
    }
    --m_iCount;
    void* element = n->pElement;
    // The node goes to the spare chain instead of being deleted; the element is not released even
    // when the list owns it.
    n->pNext = m_pSpare;
    m_pSpare = n;
    return element;
}
