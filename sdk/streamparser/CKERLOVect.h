// A small list of pointers: a doubly linked chain behind a head node that holds no pointer.
// Positions count from 0. When the list owns its elements, removing or replacing one hands
// its pointer to the release function (or deletes it as a byte block when there is none).
#pragma once

typedef void (*KERLO_RELEASE_FUNC)(void* in_pElement);
typedef int (*KERLO_COMPARE_FUNC)(void* in_pKey, void* in_pElement);

class CKERLOVect {
  public:
    explicit CKERLOVect(bool in_bOwner = false, KERLO_RELEASE_FUNC in_pRelease = nullptr);
    virtual ~CKERLOVect();
    CKERLOVect(const CKERLOVect&) = delete;
    CKERLOVect& operator=(const CKERLOVect&) = delete;

    // Empties the list (releasing owned elements) and sets ownership anew.
    void Init(bool in_bOwner, KERLO_RELEASE_FUNC in_pRelease);
    int GetSize() const { return m_iCount; }
    // 1 on success, 0 when a node cannot be allocated.
    int Append(void* in_pElement);
    int AppendFirst(void* in_pElement);
    // Inserts before the element at the position; into an empty list at any position.
    // 0 when the position holds no element.
    int InsertElementAt(int in_iPos, void* in_pElement);
    void* GetElementAt(int in_iPos) const;
    // Replaces the element, releasing the old one when the list owns it; 1 or 0.
    int SetElementAt(int in_iPos, void* in_pElement);
    // Replaces the element without releasing it and gives the old one out; 1 or 0.
    int SetElementAtEx(int in_iPos, void* in_pElement, void** out_ppOld);
    // Unlinks the node and returns its pointer (already released when the list owns it).
    void* RemoveElementAt(int in_iPos);
    void RemoveAll();
    // Position of the first element for which the compare gives 0 (equal to the key when no
    // compare is given), with the element in *out_ppFound; -1 when none.
    int Find(void* in_pKey, void** out_ppFound, KERLO_COMPARE_FUNC in_pCompare) const;
    int FindIndex(void* in_pElement) const;
    void Reverse();

  protected:
    struct Node {
        void* pElement;
        Node* pNext;
        Node* pPrev;
    };
    Node* NodeAt(int in_iPos) const;
    void ReleaseElement(void* in_pElement);

    Node m_Head;   // holds no pointer; m_Head.pNext is the first node
    Node* m_pLast; // last node, or &m_Head when empty
    int m_iCount;
    int m_iGrowBy; // always 1
    bool m_bOwner;
    KERLO_RELEASE_FUNC m_pRelease;
};

// CKERLOVect used as a queue. Nodes of popped elements are kept for the next pushes, so that a
// queue that fills and empties for every frame does not allocate each time.
class CKerloStack : public CKERLOVect {
  public:
    explicit CKerloStack(bool in_bOwner = false, KERLO_RELEASE_FUNC in_pRelease = nullptr)
        : CKERLOVect(in_bOwner, in_pRelease), m_pSpare(nullptr) {}
    ~CKerloStack() override;
    // Appends at the end; 1 or 0.
    int push(void* in_pElement);
    // Removes and returns the first element (without releasing it), or null.
    void* pop();

  private:
    Node* m_pSpare; // nodes kept for reuse, chained through pNext
};
