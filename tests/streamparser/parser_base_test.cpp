// The parser base, its frame pool and the pointer list, with a minimal format of our own:
// sign "ABCD", 32-bit little-endian payload length, payload.
#include "CFrameList.h"
#include "CKERLOVect.h"
#include "StreamParser.h"
#include "media_helper.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <cstring>
#include <deque>

namespace {

using sptest::Bytes;
using sptest::Cat;

class TestStream : public StreamParser {
  public:
    explicit TestStream(unsigned char* buf) : StreamParser(buf) {}
    bool CheckSign(uint32_t code) override { return code == 0x41424344u; }
    bool ParseOneFrame() override {
        if (m_iLeft < 4) {
            return false;
        }
        DH_FRAME_INFO* f = TakeFrameRecord();
        uint32_t len = tbxbo::Get32(m_pPos);
        f->nType = TBX_D_SP_FRAME_VIDEO;
        f->nSubType = len % 2 ? TBX_D_SP_SUBTYPE_PREDICTED : TBX_D_SP_SUBTYPE_KEY; // even length: key
        f->pHeader = m_pPos - 4;
        f->pContent = m_pPos + 4;
        f->nFrameLength = 8 + static_cast<int64_t>(len);
        f->nDataLength = len;
        m_llMissing = len;
        m_pPos += 4;
        m_iLeft -= 4;
        return true;
    }
    bool CheckIfFrameValid() override { return tbxsp::SignPrefix(m_pPos, m_iLeft, 0x41424344u); }
};

Bytes Frame(const Bytes& payload) {
    Bytes f = {'A', 'B', 'C', 'D'};
    for (int i = 0; i < 4; ++i) {
        f.push_back(static_cast<uint8_t>(payload.size() >> (8 * i)));
    }
    f.insert(f.end(), payload.begin(), payload.end());
    return f;
}

Bytes Pay(size_t n, uint64_t seed) {
    Bytes b = tbxtest::PseudoRandomBytes(n, seed);
    for (auto& x : b) {
        x = static_cast<uint8_t>('a' + x % 26); // never "ABCD"
    }
    return b;
}

struct Fixture {
    Bytes buf = Bytes(TBX_D_SP_WORK_BUF_SIZE);
    TestStream p{buf.data()};
    std::vector<Bytes> held;
    int Feed(Bytes in) {
        held.push_back(std::move(in));
        return p.ParseData(held.back().data(), static_cast<int>(held.back().size()));
    }
    // Copies of the payloads of the frames queued now (invalid frames as empty entries).
    std::vector<Bytes> Take() {
        std::vector<Bytes> out;
        while (DH_FRAME_INFO* f = p.GetNextFrame()) {
            out.emplace_back(f->pContent, f->pContent + f->nDataLength);
        }
        return out;
    }
    bool InBuffer(const unsigned char* ptr) const {
        return ptr >= buf.data() && ptr < buf.data() + buf.size();
    }
};

TEST(StreamParserBase, FrameOverThreeInputsIsCompletedInTheWorkBuffer) {
    Fixture x;
    Bytes a = Pay(3000, 1);
    Bytes all = Cat({Frame(a), Frame(Pay(10, 2))});
    EXPECT_EQ(x.Feed(Bytes(all.begin(), all.begin() + 1000)), 0);
    EXPECT_TRUE(x.Take().empty());
    x.Feed(Bytes(all.begin() + 1000, all.begin() + 2000));
    EXPECT_TRUE(x.Take().empty());
    x.Feed(Bytes(all.begin() + 2000, all.end()));
    DH_FRAME_INFO* f = x.p.GetNextFrame();
    ASSERT_NE(f, nullptr);
    EXPECT_TRUE(x.InBuffer(f->pHeader));
    EXPECT_EQ(0, std::memcmp(f->pHeader, "ABCD", 4));
    ASSERT_EQ(f->nDataLength, 3000);
    EXPECT_EQ(0, std::memcmp(f->pContent, a.data(), a.size()));
    f = x.p.GetNextFrame();
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->nDataLength, 10);
}

TEST(StreamParserBase, ShortInputsAndSplitSignsAreKept) {
    Bytes frame = Frame(Pay(40, 3));
    Bytes all = Cat({Pay(7, 4), frame, Frame(Pay(20, 5))});
    // Every cut of the first frame's neighbourhood: 10-byte inputs, signs split anywhere.
    for (size_t cut = 1; cut < all.size(); ++cut) {
        Fixture x;
        x.Feed(Bytes(all.begin(), all.begin() + static_cast<long>(cut)));
        auto got = x.Take();
        x.Feed(Bytes(all.begin() + static_cast<long>(cut), all.end()));
        auto more = x.Take();
        got.insert(got.end(), more.begin(), more.end());
        ASSERT_EQ(got.size(), 2u) << "cut " << cut;
        EXPECT_EQ(got[0], Bytes(frame.begin() + 8, frame.end())) << "cut " << cut;
    }
}

TEST(StreamParserBase, FramesNotTakenBeforeTheNextInputAreLost) {
    Fixture x;
    x.Feed(Cat({Frame(Pay(20, 1)), Frame(Pay(20, 2)), Frame(Pay(20, 3))}));
    x.Feed(Frame(Pay(30, 4)));
    auto got = x.Take();
    ASSERT_EQ(got.size(), 1u); // only the frame of this input
    EXPECT_EQ(got[0].size(), 30u);
    EXPECT_EQ(x.p.GetNextFrame(), nullptr);
}

TEST(StreamParserBase, FrameFromTheBufferSurvivesTheTailKeptAfterIt) {
    // Input 2 completes a frame in the work buffer and ends inside another frame, whose bytes are
    // kept too: the completed frame's bytes must still be there when it is taken.
    Fixture x;
    Bytes a = Pay(500, 6);
    Bytes b = Pay(900, 7);
    Bytes all = Cat({Frame(a), Frame(b), Frame(Pay(20, 8))});
    x.Feed(Bytes(all.begin(), all.begin() + 300));
    x.Feed(Bytes(all.begin() + 300, all.begin() + 900));
    auto got = x.Take();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0], a);
    x.Feed(Bytes(all.begin() + 900, all.end()));
    got = x.Take();
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0], b);
    // Same with the scan running over kept bytes: a short tail kept, then frames and a partial one.
    Fixture y;
    Bytes c = Pay(60, 9);
    Bytes all2 = Cat({Frame(c), Frame(b), Frame(Pay(20, 10))});
    y.Feed(Bytes(all2.begin(), all2.begin() + 5));
    y.Feed(Bytes(all2.begin() + 5, all2.begin() + 400));
    got = y.Take();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0], c);
}

TEST(StreamParserBase, KeptBytesMoveToTheFrontOnlyWhenTheInputDoesNotFitAfterThem) {
    // The start of b is kept after a, which was completed in the work buffer. The next input
    // completes b and ends inside c; with a long c it does not fit after b's start: b and c
    // must still come out whole.
    Bytes a = Pay(200000, 11);
    Bytes b = Pay(200000, 12);
    for (size_t cBody : {size_t{10}, size_t{200000}}) {
        SCOPED_TRACE("c " + std::to_string(cBody));
        Bytes c = Pay(cBody, 13);
        Bytes all = Cat({Frame(a), Frame(b), Frame(c), Frame(Pay(20, 14))});
        const long cEnd = static_cast<long>(2 * Frame(a).size() + Frame(c).size());
        Fixture x;
        x.Feed(Bytes(all.begin(), all.begin() + 1000));
        EXPECT_TRUE(x.Take().empty());
        x.Feed(Bytes(all.begin() + 1000, all.begin() + 350000));
        auto got = x.Take();
        ASSERT_EQ(got.size(), 1u);
        EXPECT_EQ(got[0], a);
        x.Feed(Bytes(all.begin() + 350000, all.begin() + cEnd - 5));
        got = x.Take();
        ASSERT_EQ(got.size(), 1u);
        EXPECT_EQ(got[0], b);
        x.Feed(Bytes(all.begin() + cEnd - 5, all.end()));
        got = x.Take();
        ASSERT_EQ(got.size(), 2u);
        EXPECT_EQ(got[0], c);
        EXPECT_EQ(got[1], Pay(20, 14));
    }
}

TEST(StreamParserBase, BadSuccessorMakesTheFrameInvalidAndItsBodyIsScanned) {
    Fixture x;
    Bytes inner = Frame(Pay(10, 1));
    Bytes last = Frame(Pay(20, 4));
    // The outer frame claims 25 bytes, ending inside the last frame's head: no sign there.
    // The frames in its body are found when the body is scanned again.
    x.Feed(Cat({{'A', 'B', 'C', 'D', 25, 0, 0, 0}, Pay(2, 2), inner, last}));
    auto got = x.Take();
    ASSERT_EQ(got.size(), 3u);
    EXPECT_TRUE(got[0].empty());
    EXPECT_EQ(got[1], Pay(10, 1));
    EXPECT_EQ(got[2], Pay(20, 4));
}

TEST(StreamParserBase, OverflowEmptiesTheParser) {
    Fixture x;
    Bytes big = Frame(Pay(200000, 1));
    // 100 kept bytes of a pending frame, then an input that brings the total to the limit.
    x.Feed(Bytes(big.begin(), big.begin() + 100));
    x.Feed(Bytes(TBX_D_SP_PARSE_LIMIT - 100, 'z'));
    EXPECT_TRUE(x.Take().empty());
    // Nothing of the pending frame is left: the rest of it is not taken as a frame.
    x.Feed(Bytes(big.begin() + 100, big.end()));
    EXPECT_TRUE(x.Take().empty());
    x.Feed(Frame(Pay(9, 2)));
    x.Feed(Frame(Pay(9, 3)));
    EXPECT_EQ(x.Take().size(), 1u);
    // One byte less is accepted.
    Fixture y;
    y.Feed(Bytes(big.begin(), big.begin() + 100));
    Bytes rest = Cat({Bytes(big.begin() + 100, big.end()), Frame(Pay(20, 3))});
    rest.resize(TBX_D_SP_PARSE_LIMIT - 101, 'z');
    y.Feed(rest);
    EXPECT_EQ(y.Take().size(), 2u);
}

TEST(StreamParserBase, OverflowAlsoDropsFramesNotYetTaken) {
    Fixture x;
    x.Feed(Cat({Frame(Pay(20, 1)), Frame(Pay(20, 2)), {'A', 'B'}}));
    x.Feed(Bytes(TBX_D_SP_PARSE_LIMIT, 'z'));
    EXPECT_EQ(x.p.GetNextFrame(), nullptr);
}

TEST(StreamParserBase, LongFrameThatDoesNotFitItsInputIsDropped) {
    struct Case {
        uint32_t body;
        bool kept;
    } cases[] = {{TBX_D_SP_MAX_PENDING_BODY, true}, {TBX_D_SP_MAX_PENDING_BODY + 1, false}};
    for (const auto& c : cases) {
        Fixture x;
        Bytes f = Frame(Pay(c.body, 5));
        x.Feed(Bytes(f.begin(), f.begin() + 1000));
        auto got = x.Take();
        x.Feed(Bytes(f.begin() + 1000, f.end()));
        auto more = x.Take();
        got.insert(got.end(), more.begin(), more.end());
        if (c.kept) {
            ASSERT_EQ(got.size(), 1u);
            EXPECT_EQ(got[0].size(), c.body);
        } else {
            ASSERT_EQ(got.size(), 1u);
            EXPECT_TRUE(got[0].empty()); // queued invalid at once
        }
    }
}

TEST(StreamParserBase, ArgumentsAndReset) {
    Fixture x;
    unsigned char one = 0;
    EXPECT_EQ(x.p.ParseData(nullptr, 5), -1);
    EXPECT_EQ(x.p.ParseData(&one, 0), -1);
    EXPECT_EQ(x.p.ParseData(&one, -3), -1);
    Bytes f = Frame(Pay(100, 1));
    x.Feed(Bytes(f.begin(), f.begin() + 50));
    EXPECT_EQ(x.p.Reset(2), 0); // level 2 keeps everything
    x.Feed(Bytes(f.begin() + 50, f.end()));
    EXPECT_EQ(x.Take().size(), 1u);
    x.Feed(Bytes(f.begin(), f.begin() + 50));
    EXPECT_EQ(x.p.Reset(0), 0);
    x.Feed(Bytes(f.begin() + 50, f.end()));
    EXPECT_TRUE(x.Take().empty());
}

TEST(StreamParserBase, KeyFramesOnly) {
    Fixture x;
    x.Feed(Cat({Frame(Pay(5, 1)), Frame(Pay(6, 2)), Frame(Pay(7, 3)), Frame(Pay(8, 4)), Frame(Pay(9, 5))}));
    for (int64_t want : {6, 8}) {
        DH_FRAME_INFO* k = x.p.GetNextKeyFrame();
        ASSERT_NE(k, nullptr);
        EXPECT_EQ(k->nDataLength, want);
    }
    EXPECT_EQ(x.p.GetNextKeyFrame(), nullptr);
    EXPECT_EQ(x.p.GetNextFrame(), nullptr); // the frames skipped on the way are gone too
}

TEST(StreamParserBase, AudioInfoOpr) {
    struct Case {
        int encode;
        unsigned char code;
        int rate, bits;
    } cases[] = {{14, 1, 4000, 16},  {14, 2, 8000, 16},  {14, 3, 11025, 16}, {14, 4, 16000, 16},
                 {14, 5, 20000, 16}, {14, 6, 22050, 16}, {14, 7, 32000, 16}, {14, 8, 44100, 16},
                 {14, 9, 48000, 16}, {14, 0, 8000, 16},  {14, 10, 8000, 16}, {7, 2, 8000, 8},
                 {30, 255, 8000, 8}, {22, 4, 16000, 16}};
    for (const auto& c : cases) {
        DH_FRAME_INFO f{};
        f.nEncodeType = c.encode;
        StreamParser::AudioInfoOpr(&f, c.code);
        EXPECT_EQ(f.nSamplesPerSecond, c.rate) << int(c.code);
        EXPECT_EQ(f.nBitsPerSample, c.bits) << c.encode;
    }
}

// ------------------------------------------------------------------ frame pool

TEST(CFrameList, PoolReusesRecordsInOrder) {
    CFrameList pool;
    EXPECT_EQ(pool.GetFreeCount(), TBX_D_SP_POOL_START_RECORDS);
    std::vector<DH_FRAME_INFO*> recs;
    for (int i = 0; i < TBX_D_SP_POOL_START_RECORDS + 1; ++i) {
        recs.push_back(pool.GetFreeNote());
        ASSERT_NE(recs.back(), nullptr);
    }
    DH_FRAME_INFO zero{};
    EXPECT_EQ(0, std::memcmp(recs.back(), &zero, sizeof zero)); // made on demand, zeroed
    EXPECT_EQ(pool.GetFreeCount(), 0);
    recs[0]->nWidth = 77;
    for (auto* r : recs) {
        pool.AddToDataList(r);
    }
    EXPECT_EQ(pool.GetDataNote(), recs[0]);
    pool.AddToFreeList(recs[0]);
    pool.Reset(); // the data list joins the free list, in order, after recs[0]
    EXPECT_EQ(pool.GetDataNote(), nullptr);
    EXPECT_EQ(pool.GetFreeCount(), TBX_D_SP_POOL_START_RECORDS + 1);
    DH_FRAME_INFO* again = pool.GetFreeNote();
    EXPECT_EQ(again, recs[0]);
    EXPECT_EQ(again->nWidth, 77); // reused without clearing
    for (size_t i = 1; i < recs.size(); ++i) {
        EXPECT_EQ(pool.GetFreeNote(), recs[i]);
    }
    for (auto* r : recs) {
        pool.AddToFreeList(r);
    }
}

// ------------------------------------------------------------------ pointer list

int g_released = 0;
void CountRelease(void* p) {
    ++g_released;
    delete static_cast<int*>(p);
}

TEST(CKERLOVect, OperationsMatchADeque) {
    // A fixed script of operations run on the list and on a std::deque side by side.
    CKERLOVect v;
    std::deque<void*> d;
    int cells[64];
    auto ptr = [&](int i) { return static_cast<void*>(&cells[i]); };
    Bytes ops = tbxtest::PseudoRandomBytes(3000, 77);
    for (size_t k = 0; k + 2 < ops.size(); k += 3) {
        int op = ops[k] % 9;
        int pos = d.empty() ? 0 : ops[k + 1] % (d.size() + 2);
        void* p = ptr(ops[k + 2] % 64);
        switch (op) {
        case 0:
            EXPECT_EQ(v.Append(p), 1);
            d.push_back(p);
            break;
        case 1:
            EXPECT_EQ(v.AppendFirst(p), 1);
            d.push_front(p);
            break;
        case 2: {
            int rc = v.InsertElementAt(pos, p);
            if (d.empty()) {
                EXPECT_EQ(rc, 1);
                d.push_back(p);
            } else if (pos < static_cast<int>(d.size())) {
                EXPECT_EQ(rc, 1);
                d.insert(d.begin() + pos, p);
            } else {
                EXPECT_EQ(rc, 0);
            }
            break;
        }
        case 3: {
            void* got = v.RemoveElementAt(pos);
            if (pos < static_cast<int>(d.size())) {
                EXPECT_EQ(got, d[pos]);
                d.erase(d.begin() + pos);
            } else {
                EXPECT_EQ(got, nullptr);
            }
            break;
        }
        case 4: {
            int rc = v.SetElementAt(pos, p);
            EXPECT_EQ(rc, pos < static_cast<int>(d.size()) ? 1 : 0);
            if (rc) {
                d[pos] = p;
            }
            break;
        }
        case 5:
            EXPECT_EQ(v.FindIndex(p), [&] {
                for (size_t i = 0; i < d.size(); ++i) {
                    if (d[i] == p) {
                        return static_cast<int>(i);
                    }
                }
                return -1;
            }());
            break;
        case 6:
            v.Reverse();
            std::reverse(d.begin(), d.end());
            break;
        case 7:
            if (ops[k + 1] % 16 == 0) {
                v.RemoveAll();
                d.clear();
            }
            break;
        default: {
            void* found = nullptr;
            int at = v.Find(p, &found, [](void* key, void* el) { return key == el ? 0 : 1; });
            EXPECT_EQ(at, v.FindIndex(p));
            EXPECT_EQ(found, at >= 0 ? p : nullptr);
            break;
        }
        }
        ASSERT_EQ(v.GetSize(), static_cast<int>(d.size()));
        for (size_t i = 0; i < d.size(); ++i) {
            ASSERT_EQ(v.GetElementAt(static_cast<int>(i)), d[i]) << "after op " << op;
        }
        EXPECT_EQ(v.GetElementAt(static_cast<int>(d.size())), nullptr);
    }
}

TEST(CKERLOVect, InsertIntoEmptyAtAnyPositionAndOwnership) {
    int a = 1, b = 2, c = 3, e = 5;
    CKERLOVect v;
    EXPECT_EQ(v.InsertElementAt(5, &a), 1);
    EXPECT_EQ(v.GetSize(), 1);
    v.Append(&b);
    v.Append(&c);
    EXPECT_EQ(v.InsertElementAt(5, &e), 0);
    EXPECT_EQ(v.GetSize(), 3);
    void* old = nullptr;
    EXPECT_EQ(v.SetElementAtEx(1, &e, &old), 1);
    EXPECT_EQ(old, &b);
    void* found = nullptr;
    EXPECT_EQ(
        v.Find(&c, &found,
               [](void* key, void* el) { return *static_cast<int*>(key) == *static_cast<int*>(el) ? 0 : 1; }),
        2);
    EXPECT_EQ(found, &c);
    EXPECT_EQ(v.Find(&b, nullptr, nullptr), -1);

    g_released = 0;
    {
        CKERLOVect owner(true, CountRelease);
        for (int i = 0; i < 5; ++i) {
            owner.Append(new int(i));
        }
        owner.RemoveElementAt(0);
        EXPECT_EQ(g_released, 1);
        owner.SetElementAt(0, new int(9));
        EXPECT_EQ(g_released, 2);
        void* keep = nullptr;
        owner.SetElementAtEx(0, new int(10), &keep);
        EXPECT_EQ(g_released, 2); // not released: handed back
        delete static_cast<int*>(keep);
    }
    EXPECT_EQ(g_released, 6); // the four left, at destruction
}

TEST(CKerloStack, QueueOrder) {
    CKerloStack s;
    int a = 1, b = 2, c = 3;
    EXPECT_EQ(s.pop(), nullptr);
    s.push(&a);
    s.push(&b);
    EXPECT_EQ(s.GetElementAt(0), &a);
    EXPECT_EQ(s.pop(), &a);
    s.push(&c);
    EXPECT_EQ(s.pop(), &b);
    EXPECT_EQ(s.pop(), &c);
    EXPECT_EQ(s.pop(), nullptr);
    EXPECT_EQ(s.GetSize(), 0);
}

TEST(CKerloStack, ReusedNodesKeepTheChainIntact) {
    // Pushes take the nodes of earlier pops; the list operations must still see one chain,
    // forwards and backwards (removal unlinks through the previous node).
    CKerloStack s;
    std::deque<int*> model;
    int vals[64];
    for (uint64_t i = 0; i < 3000; ++i) {
        int* v = &vals[(i * 7) % 64];
        // Phases of 40 steps that mostly fill the queue, then empty it.
        const uint64_t op = (i * 2654435761u >> 7) % 5;
        const bool emptying = (i / 40) % 2 == 1;
        switch (emptying && op < 2 ? 2 : op) {
        case 0:
        case 1:
            s.push(v);
            model.push_back(v);
            break;
        case 2:
            EXPECT_EQ(s.pop(), model.empty() ? nullptr : model.front());
            if (!model.empty()) {
                model.pop_front();
            }
            break;
        case 3:
            if (!model.empty()) {
                const int at = static_cast<int>(i % model.size());
                EXPECT_EQ(s.RemoveElementAt(at), model[at]);
                model.erase(model.begin() + at);
            }
            break;
        default:
            s.AppendFirst(v);
            model.push_front(v);
            break;
        }
        ASSERT_EQ(s.GetSize(), static_cast<int>(model.size())) << "step " << i;
        if (i % 97 == 0) {
            for (size_t k = 0; k < model.size(); ++k) {
                ASSERT_EQ(s.GetElementAt(static_cast<int>(k)), model[k]) << "step " << i;
            }
        }
    }
    // Reversing walks the chain to its end, whatever the count says.
    s.Reverse();
    for (size_t k = 0; k < model.size(); ++k) {
        EXPECT_EQ(s.pop(), model[model.size() - 1 - k]);
    }
}

} // namespace
