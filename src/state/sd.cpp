/*
 * Turns values into a compact opcode stream and back, reads JSON text as a second input form, and
 * keeps named values in files on top of both. Writing walks the value tree once and appends to one
 * growing string. The stream reader is a stack machine, while the JSON reader is a recursive
 * descent; both build the same value types and give up by throwing one private marker that the
 * public functions turn into an empty result. A store must be loaded before it is changed and
 * saved, because saving replaces the whole file with what is in memory.
 */
#include "state/sd.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <unordered_map>
#include <vector>

#include "platform/files.h"
#include "state/text.h"

namespace sd {

using value::Dict;
using value::List;
using value::Value;

namespace {

// ------------------------------------------------------------------ opcodes

enum : uint8_t {
    // These numbers are the opcodes of Python's pickle format and are part of the file format, so
    // changing one makes existing files unreadable.
    MARK = 0x28,
    STOP = 0x2E,
    POP = 0x30,
    POP_MARK = 0x31,
    DUP = 0x32,
    BINFLOAT = 0x47,
    BININT = 0x4A,
    BININT1 = 0x4B,
    BININT2 = 0x4D,
    NONE = 0x4E,
    BINUNICODE = 0x58,
    EMPTY_LIST = 0x5D,
    APPEND = 0x61,
    DICT = 0x64,
    APPENDS = 0x65,
    BINGET = 0x68,
    LONG_BINGET = 0x6A,
    LIST = 0x6C,
    BINPUT = 0x71,
    LONG_BINPUT = 0x72,
    SETITEM = 0x73,
    TUPLE = 0x74,
    SETITEMS = 0x75,
    EMPTY_DICT = 0x7D,
    EMPTY_TUPLE = 0x29,
    PROTO = 0x80,
    TUPLE1 = 0x85,
    TUPLE2 = 0x86,
    TUPLE3 = 0x87,
    NEWTRUE = 0x88,
    NEWFALSE = 0x89,
    LONG1 = 0x8A,
    LONG4 = 0x8B,
    SHORT_BINUNICODE = 0x8C,
    BINUNICODE8 = 0x8D,
    MEMOIZE = 0x94,
    FRAME = 0x95,
};

// Also the length from which a single text is written outside any frame.
constexpr size_t frame_target = 65536;  // a frame is closed once its body reaches this
constexpr size_t frame_header = 9;      // FRAME and an 8-byte length
constexpr size_t frame_min = 4;         // shorter bodies get no header
constexpr size_t batch = 1000;          // items or pairs per MARK group

// ------------------------------------------------------------------ writer

class Writer {
public:
    std::string out;

    // Runs once per Writer. The two PROTO bytes go straight into out before framing starts, so
    // they precede the first frame, while STOP is put before the last commit and so belongs to the
    // last frame. A lone none gives 80 04 4E 2E: its body of two bytes is below frame_min, so the
    // header is removed again.
    void dump(const Value& v) {
        out.push_back(char(PROTO));
        out.push_back(4);
        framing_ = true;
        save(v, 0);
        put(STOP);
        commit_frame();
    }

private:
    bool framing_ = false;
    long frame_start_ = -1;  // where the current frame's header sits, or -1

    // Every write after the PROTO bytes passes through here. The first one after a frame was
    // closed reserves nine bytes for the next header, because the body's length is known only at
    // the end.
    void raw(const void* p, size_t n) {
        if (framing_ && frame_start_ < 0) {
            frame_start_ = long(out.size());
            out.append(frame_header, '\xFE');  // filled in when the frame closes
        }
        out.append(static_cast<const char*>(p), n);
    }
    void put(uint8_t op) { raw(&op, 1); }
    // Low byte first, at most 8 bytes: 300 in two bytes is 2C 01.
    void put_le(uint64_t v, int bytes) {
        char b[8];
        for (int i = 0; i < bytes; ++i) b[i] = char((v >> (8 * i)) & 0xFF);
        raw(b, size_t(bytes));
    }

    // Fills in the reserved header, or cuts it out and moves the short body down over it. Does
    // nothing when no frame is open, so it can be called at any time.
    void commit_frame() {
        if (frame_start_ < 0) return;
        size_t start = size_t(frame_start_);
        size_t body = out.size() - start - frame_header;
        if (body >= frame_min) {
            out[start] = char(FRAME);
            for (int i = 0; i < 8; ++i) out[start + 1 + size_t(i)] = char((uint64_t(body) >> (8 * i)) & 0xFF);
        } else {
            out.erase(start, frame_header);
        }
        frame_start_ = -1;
    }

    // Before each value: a frame whose body has reached the target is closed.
    void boundary() {
        // Checked only between values, so an opcode and its operand stay in one frame and a body
        // may run past the target by the value that crosses it.
        if (frame_start_ >= 0 && out.size() - size_t(frame_start_) - frame_header >= frame_target)
            commit_frame();
    }

    // Picks the shortest form that holds the number: 200 takes BININT1, 40000 BININT2, 70000 and
    // all negatives down to INT32_MIN take BININT. The two short forms are unsigned, hence the
    // tests for i >= 0.
    void save_int(int64_t i) {
        if (i >= 0 && i <= 0xFF) {
            put(BININT1);
            put_le(uint64_t(i), 1);
        } else if (i >= 0 && i <= 0xFFFF) {
            put(BININT2);
            put_le(uint64_t(i), 2);
        } else if (i >= INT32_MIN && i <= INT32_MAX) {
            put(BININT);
            put_le(uint64_t(uint32_t(int32_t(i))), 4);
        } else {
            // Fewest little-endian two's-complement bytes that keep the sign.
            uint8_t b[8];
            for (int k = 0; k < 8; ++k) b[k] = uint8_t((uint64_t(i) >> (8 * k)) & 0xFF);
            int n = 8;
            // The top byte goes only while the byte below already carries the same sign bit. For
            // 2147483648 the bytes are 00 00 00 80 00 00 00 00; trimming stops at five, since
            // dropping the fifth would leave 80 on top and read back as negative.
            while (n > 1 && ((b[n - 1] == 0x00 && !(b[n - 2] & 0x80)) ||
                             (b[n - 1] == 0xFF && (b[n - 2] & 0x80))))
                --n;
            put(LONG1);
            put_le(uint64_t(n), 1);
            raw(b, size_t(n));
        }
    }

    void save_float(double d) {
        uint64_t bits;
        std::memcpy(&bits, &d, 8);
        char b[8];
        // High byte first, unlike the integers; the reader's BINFLOAT case shifts the bytes in the
        // same order.
        for (int k = 0; k < 8; ++k) b[k] = char((bits >> (8 * (7 - k))) & 0xFF);
        put(BINFLOAT);
        raw(b, 8);
    }

    void save_text(const std::string& s) {
        // The reader refuses invalid UTF-8 for the whole stream, so one such text would make
        // everything saved with it unreadable.
        if (!text::valid_utf8(s)) throw error("a text to save is not valid UTF-8");
        const size_t n = s.size();
        // A text of a frame's size or more stands outside any frame.
        const bool big = n >= frame_target;
        if (big) {
            // Closing the open frame and switching framing off lets the opcode, length and bytes
            // go out bare. Framing is back on before MEMOIZE, which therefore opens the next
            // frame.
            commit_frame();
            framing_ = false;
        }
        if (n <= 0xFF) {
            put(SHORT_BINUNICODE);
            put_le(n, 1);
        } else if (n <= 0xFFFFFFFFull) {
            put(BINUNICODE);
            put_le(n, 4);
        } else {
            put(BINUNICODE8);
            put_le(n, 8);
        }
        raw(s.data(), n);
        if (big) framing_ = true;
        // Texts and containers other than the empty tuple are given memo numbers, but this writer
        // emits no fetch opcodes, so a repeated text is written out in full each time.
        put(MEMOIZE);
    }

    // Writes one value and, by recursion, its children. The depth is the number of containers
    // around it, so the outermost value has 0 and each child gets one more.
    void save(const Value& v, size_t depth) {
        boundary();
        if (v.is<value::None>()) {
            put(NONE);
        } else if (auto b = v.get_if<bool>()) {
            put(*b ? NEWTRUE : NEWFALSE);
        } else if (auto i = v.get_if<int64_t>()) {
            save_int(*i);
        } else if (auto d = v.get_if<double>()) {
            save_float(*d);
        } else if (auto s = v.get_if<std::string>()) {
            save_text(*s);
        } else if (auto l = v.get_if<List>()) {
            check_depth(depth);
            // The empty container goes out first and its items are added to it afterwards, so an
            // empty list or dictionary needs nothing more.
            put(EMPTY_LIST);
            put(MEMOIZE);
            save_items(l->items, depth, APPENDS);
        } else if (auto t = v.get_if<value::Tuple>()) {
            check_depth(depth);
            const auto& items = t->items;
            if (items.empty()) {
                put(EMPTY_TUPLE);
            } else if (items.size() <= 3) {
                for (const auto& item : items) save(item, depth + 1);
                // The three opcodes are consecutive, so the size selects one: three items give
                // 0x85 + 3 - 1 = 0x87. These forms need no MARK because the count is in the
                // opcode.
                put(uint8_t(TUPLE1 + items.size() - 1));
                put(MEMOIZE);
            } else {
                put(MARK);
                for (const auto& item : items) save(item, depth + 1);
                put(TUPLE);
                put(MEMOIZE);
            }
        } else if (auto dict = v.get_if<Dict>()) {
            check_depth(depth);
            put(EMPTY_DICT);
            put(MEMOIZE);
            const auto& items = dict->items;
            // All keys are checked before any pair is written, since the reader accepts text keys
            // only.
            for (const auto& kv : items)
                if (!kv.first.is<std::string>()) throw error("a dictionary key to save is not a text");
            // A single pair needs no MARK. Otherwise pairs go out in groups of up to 1000, each
            // group being applied to the dictionary that lies below its mark.
            if (items.size() == 1) {
                save(items[0].first, depth + 1);
                save(items[0].second, depth + 1);
                put(SETITEM);
            } else {
                for (size_t at = 0; at < items.size(); at += batch) {
                    put(MARK);
                    for (size_t k = at; k < items.size() && k < at + batch; ++k) {
                        save(items[k].first, depth + 1);
                        save(items[k].second, depth + 1);
                    }
                    put(SETITEMS);
                }
            }
        } else {
            throw error("bytes cannot be saved");
        }
    }

    // One item is appended without a MARK, and more are split into groups: 2500 items give groups
    // of 1000, 1000 and 500. An empty list writes nothing here.
    void save_items(const std::vector<Value>& items, size_t depth, uint8_t group_op) {
        if (items.size() == 1) {
            save(items[0], depth + 1);
            put(APPEND);
            return;
        }
        for (size_t at = 0; at < items.size(); at += batch) {
            put(MARK);
            for (size_t k = at; k < items.size() && k < at + batch; ++k) save(items[k], depth + 1);
            put(group_op);
        }
    }

    static void check_depth(size_t depth) {
        // Containers at depths 0 to 63 pass, which is 64 levels and the same limit that both
        // readers apply.
        if (depth >= max_depth) throw error("values nested too deeply to save");
    }
};

// ------------------------------------------------------------------ stream reader

// A value on the reader's stack. Dictionaries being filled keep an index of their keys so a
// hostile stream with many pairs costs no more than a friendly one.
struct Entry {
    Value v;
    // Kept up to date by grow, so the nesting limit is tested without walking the tree. It also
    // tells containers, tuples included, from plain values.
    size_t depth = 0;     // 0 for plain values, 1 + deepest child for lists and dictionaries
    bool frozen = false;  // a tuple (read as a list): nothing may be appended to it
    // Where a text came from in the stream, so the memo can refer to it there instead of
    // keeping a copy.
    size_t text_off = std::string_view::npos;
    size_t text_len = 0;
    // Key text to position in the dictionary's items. The positions stay right because pairs are
    // only added at the end or given a new value, never removed.
    std::unique_ptr<std::unordered_map<std::string, size_t>> index;
};

// One of three kinds: a refused container, a text held as a range of the input, or a plain value
// held by copy.
struct MemoEntry {
    bool container = false;  // fetching a list, dictionary or tuple is refused
    size_t text_off = std::string_view::npos;  // a text, by its place in the stream
    size_t text_len = 0;
    Value v;  // numbers and the like
};

// Thrown by both readers' fail and caught in loads and loads_text, so callers of those two see an
// empty optional instead.
struct Unreadable {};

// Runs the opcodes one after another on a stack of entries. Marks remember stack heights, and an
// opcode that takes a group consumes everything above the latest mark. A container is moved into
// its parent and cannot be fetched again from the memo, so the result is a plain tree without
// sharing or cycles.
class Reader {
public:
    // Only a view is kept and the memo points into it, so the data must outlive the reader.
    explicit Reader(std::string_view data) : d_(data) {}

    Value run() {
        while (true) {
            uint8_t op = byte();
            switch (op) {
                case PROTO:
                    if (byte() > 5) fail();
                    break;
                case FRAME: {
                    uint64_t n = le(8);
                    // Frames need no other handling: their contents are read as ordinary opcodes
                    // that follow the header.
                    if (n > d_.size() - p_) fail();  // the stated bytes must follow
                    break;
                }
                case STOP: {
                    Entry top = pop();
                    return std::move(top.v);
                }
                case NONE: push_plain(Value()); break;
                case NEWTRUE: push_plain(Value(true)); break;
                case NEWFALSE: push_plain(Value(false)); break;
                case BININT1: push_plain(Value(int64_t(le(1)))); break;
                case BININT2: push_plain(Value(int64_t(le(2)))); break;
                // Passing through int32_t restores the sign: FF FF FF FF becomes -1, where a
                // direct widening would give 4294967295.
                case BININT: push_plain(Value(int64_t(int32_t(uint32_t(le(4)))))); break;
                case LONG1: push_plain(Value(long_int(le(1)))); break;
                case LONG4: {
                    int32_t n = int32_t(uint32_t(le(4)));
                    if (n < 0) fail();
                    push_plain(Value(long_int(uint64_t(n))));
                    break;
                }
                case BINFLOAT: {
                    uint64_t bits = 0;
                    // The first byte is the highest, so the value is shifted up as each byte comes
                    // in.
                    for (int k = 0; k < 8; ++k) bits = (bits << 8) | byte();
                    double dv;
                    std::memcpy(&dv, &bits, 8);
                    push_plain(Value(dv));
                    break;
                }
                case SHORT_BINUNICODE: push_text(le(1)); break;
                case BINUNICODE: push_text(le(4)); break;
                case BINUNICODE8: push_text(le(8)); break;
                case EMPTY_LIST: push_container(Value(List{}), false); break;
                case EMPTY_DICT: push_container(Value(Dict{}), false); break;
                case EMPTY_TUPLE: push_container(Value(List{}), true); break;
                case MARK: marks_.push_back(stack_.size()); break;
                case APPEND: {
                    Entry item = pop();
                    // With the item gone, the list itself must still lie above the latest mark.
                    if (stack_.size() <= fence()) fail();
                    append(stack_.back(), std::move(item));
                    break;
                }
                case APPENDS: {
                    size_t at = pop_mark();
                    // The target sits just below the mark at index at - 1. Since pop_mark has
                    // removed that mark, fence now gives the enclosing one, and the target must
                    // lie above it as well.
                    if (at == 0 || at <= fence()) fail();
                    Entry& list = stack_[at - 1];
                    if (!list.v.is<List>() || list.frozen) fail();
                    // The reference to the list stays valid because the stack does not grow in
                    // this loop. The emptied entries are dropped in one step afterwards.
                    for (size_t k = at; k < stack_.size(); ++k) append(list, std::move(stack_[k]));
                    stack_.resize(at);
                    break;
                }
                case SETITEM: {
                    Entry val = pop();
                    Entry key = pop();
                    if (stack_.size() <= fence()) fail();
                    set_item(stack_.back(), std::move(key), std::move(val));
                    break;
                }
                case SETITEMS: {
                    size_t at = pop_mark();
                    if (at == 0 || at <= fence()) fail();
                    // An odd count would leave the last key without a value and make the loop read
                    // one entry past the end.
                    if ((stack_.size() - at) % 2 != 0) fail();
                    Entry& dict = stack_[at - 1];
                    if (!dict.v.is<Dict>()) fail();
                    for (size_t k = at; k < stack_.size(); k += 2)
                        set_item(dict, std::move(stack_[k]), std::move(stack_[k + 1]));
                    stack_.resize(at);
                    break;
                }
                case LIST:
                case TUPLE: {
                    size_t at = pop_mark();
                    // The items are moved into the new list, so the leftover entries must be cut
                    // off before the result is pushed in their place.
                    Entry e = collect(at, stack_.size());
                    e.frozen = op == TUPLE;
                    stack_.resize(at);
                    push(std::move(e));
                    break;
                }
                case TUPLE1:
                case TUPLE2:
                case TUPLE3: {
                    // TUPLE2 gives 0x86 - 0x85 + 1 = 2 items, both of which must lie above the
                    // latest mark.
                    size_t n = size_t(op - TUPLE1 + 1);
                    if (stack_.size() < fence() + n) fail();
                    size_t at = stack_.size() - n;
                    Entry e = collect(at, stack_.size());
                    e.frozen = true;
                    stack_.resize(at);
                    push(std::move(e));
                    break;
                }
                case DICT: {
                    size_t at = pop_mark();
                    if ((stack_.size() - at) % 2 != 0) fail();
                    Entry e;
                    e.v = Value(Dict{});
                    // Set by hand because grow runs only when a pair is added, and an empty
                    // dictionary must still count as a container.
                    e.depth = 1;
                    for (size_t k = at; k < stack_.size(); k += 2)
                        set_item(e, std::move(stack_[k]), std::move(stack_[k + 1]));
                    stack_.resize(at);
                    push(std::move(e));
                    break;
                }
                // The next number is the count of numbers stored so far, so a stream that uses
                // only MEMOIZE numbers its entries 0, 1, 2 and so on.
                case MEMOIZE: memo_store(uint32_t(memo_.size())); break;
                case BINPUT: memo_store(uint32_t(le(1))); break;
                case LONG_BINPUT: memo_store(uint32_t(le(4))); break;
                case BINGET: memo_fetch(uint32_t(le(1))); break;
                case LONG_BINGET: memo_fetch(uint32_t(le(4))); break;
                case POP:
                    // When the latest mark stands at the very top of the stack, the mark itself is
                    // the topmost thing and is removed instead of a value.
                    if (!marks_.empty() && marks_.back() == stack_.size()) marks_.pop_back();
                    else pop();
                    break;
                case POP_MARK: stack_.resize(pop_mark()); break;
                case DUP: {
                    if (stack_.size() <= fence()) fail();
                    const Entry& top = stack_.back();
                    // Copying a container would let a short stream build an exponentially large
                    // tree, and the copy would no longer be the same object as in the writer.
                    if (top.depth > 0) fail();
                    // The text's place is copied along, so that a later memo store of the
                    // duplicate can also refer to the input.
                    size_t off = top.text_off, len = top.text_len;
                    push_plain(Value(top.v));  // top may move: stack_ grows here
                    stack_.back().text_off = off;
                    stack_.back().text_len = len;
                    break;
                }
                default: fail();  // every other opcode, above all those that run or build objects
            }
        }
    }

private:
    std::string_view d_;
    size_t p_ = 0;
    std::vector<Entry> stack_;
    // Heights of stack_ when each MARK was read. They never decrease from bottom to top and never
    // exceed the stack's size, because values below the latest mark cannot be popped; cutting the
    // stack back to a mark therefore only shrinks it.
    std::vector<size_t> marks_;
    // A map, because a stream may choose its own numbers: storing under 4000000000 costs one entry
    // and not a table of that size.
    std::unordered_map<uint32_t, MemoEntry> memo_;
    // Running totals for the whole read. They do not go down when a value is popped, so they limit
    // the work done and not just the size of the result.
    size_t values_ = 0;
    size_t text_bytes_ = 0;

    [[noreturn]] static void fail() { throw Unreadable{}; }

    uint8_t byte() {
        if (p_ >= d_.size()) fail();
        return uint8_t(d_[p_++]);
    }
    // Reads n bytes, low byte first, with n at most 8. As p_ never passes the end, the subtraction
    // cannot wrap around.
    uint64_t le(int n) {
        if (d_.size() - p_ < size_t(n)) fail();
        uint64_t v = 0;
        for (int k = 0; k < n; ++k) v |= uint64_t(uint8_t(d_[p_ + size_t(k)])) << (8 * k);
        p_ += size_t(n);
        return v;
    }

    // A two's-complement little-endian number of n bytes; only what fits in 64 bits is held.
    int64_t long_int(uint64_t n) {
        if (n > d_.size() - p_) fail();
        if (n == 0) return 0;
        const uint8_t* b = reinterpret_cast<const uint8_t*>(d_.data() + p_);
        p_ += size_t(n);
        const bool neg = b[n - 1] & 0x80;
        const uint8_t ext = neg ? 0xFF : 0x00;
        // Bytes beyond the eighth must only repeat the sign.
        for (uint64_t k = 8; k < n; ++k)
            if (b[k] != ext) fail();
        // Catches numbers whose ninth byte disagrees with the sign of the eighth. 2 to the power
        // 63 is seven 00 bytes, then 80, then 00; keeping only eight bytes would turn it negative.
        if (n > 8 && bool(b[7] & 0x80) != neg) fail();
        // Starting from all ones fills the missing high bytes of a negative number: the single
        // byte 80 becomes -128.
        uint64_t v = neg ? ~uint64_t(0) : 0;
        for (uint64_t k = 0; k < n && k < 8; ++k) {
            v &= ~(uint64_t(0xFF) << (8 * k));
            v |= uint64_t(b[k]) << (8 * k);
        }
        return int64_t(v);
    }

    // The lowest stack position an opcode may take from. Values below it belong to the group
    // around the current one.
    size_t fence() const { return marks_.empty() ? 0 : marks_.back(); }
    size_t pop_mark() {
        if (marks_.empty()) fail();
        size_t at = marks_.back();
        marks_.pop_back();
        return at;
    }
    Entry pop() {
        if (stack_.size() <= fence()) fail();
        Entry e = std::move(stack_.back());
        stack_.pop_back();
        return e;
    }

    // Called before a value is put on the stack or copied into the memo, so a stream that keeps
    // repeating one value still reaches the limits.
    void count(const Value& v) {
        if (++values_ > max_values) fail();
        if (auto s = v.get_if<std::string>()) {
            text_bytes_ += s->size();
            if (text_bytes_ > max_text_bytes) fail();
        }
    }
    void push(Entry e) { stack_.push_back(std::move(e)); }
    void push_plain(Value v) {
        count(v);
        Entry e;
        e.v = std::move(v);
        push(std::move(e));
    }
    void push_container(Value v, bool frozen) {
        count(v);
        Entry e;
        e.v = std::move(v);
        e.depth = 1;
        e.frozen = frozen;
        push(std::move(e));
    }
    void push_text(uint64_t n) {
        if (n > d_.size() - p_) fail();  // never reserve more than is actually there
        size_t off = p_;
        p_ += size_t(n);
        // Checked on the view, before any copy of the text is made.
        if (!text::valid_utf8(d_.substr(off, size_t(n)))) fail();
        push_text_at(off, size_t(n));
    }
    // Also serves memo fetches, where every fetch makes a new copy and counts it. A 20 MiB text
    // can thus be built three times, and the fourth copy would pass the 64 MiB limit.
    void push_text_at(size_t off, size_t len) {
        push_plain(Value(std::string(d_.substr(off, len))));
        stack_.back().text_off = off;
        stack_.back().text_len = len;
    }

    // The depth only rises. A plain child has depth 0 and leaves its parent at 1, while a child
    // already at 64 would make the parent 65 and end the read.
    void grow(Entry& parent, size_t child_depth) {
        if (child_depth + 1 > parent.depth) parent.depth = child_depth + 1;
        if (parent.depth > max_depth) fail();
    }

    // Checks the target itself, because the APPEND case passes whatever lies on top of the stack.
    void append(Entry& list, Entry&& item) {
        auto* l = list.v.get_if<List>();
        if (!l || list.frozen) fail();
        grow(list, item.depth);
        l->items.push_back(std::move(item.v));
    }

    void set_item(Entry& dict, Entry&& key, Entry&& val) {
        auto* d = dict.v.get_if<Dict>();
        if (!d) fail();
        auto* k = key.v.get_if<std::string>();
        if (!k) fail();
        grow(dict, val.depth);
        // Built on the first pair, so empty dictionaries carry no index.
        if (!dict.index) {
            dict.index = std::make_unique<std::unordered_map<std::string, size_t>>();
            for (size_t i = 0; i < d->items.size(); ++i)
                dict.index->emplace(d->items[i].first.as<std::string>(), i);
        }
        // The map takes its own copy of the key text, which is why key.v can still be moved from
        // afterwards. For a key seen before, the first position and the last value win: a=1, b=2,
        // a=3 gives a=3, b=2.
        auto [it, added] = dict.index->emplace(*k, d->items.size());
        if (added) d->items.emplace_back(std::move(key.v), std::move(val.v));
        else d->items[it->second].second = std::move(val.v);
    }

    // The values stack_[from, to) as one new list.
    Entry collect(size_t from, size_t to) {
        Entry e;
        List l;
        l.items.reserve(to - from);
        e.depth = 1;
        for (size_t k = from; k < to; ++k) {
            grow(e, stack_[k].depth);
            l.items.push_back(std::move(stack_[k].v));
        }
        e.v = Value(std::move(l));
        // Counts the new list alone; its items were counted when they were pushed.
        count(e.v);
        return e;
    }

    // Leaves the value on the stack. Containers are recorded too, though only as refused, so that
    // they take up a number and the automatic numbering of later entries stays in step with the
    // stream.
    void memo_store(uint32_t index) {
        if (stack_.empty()) fail();
        const Entry& top = stack_.back();
        MemoEntry m;
        if (top.depth > 0) {
            m.container = true;
        } else if (top.text_off != std::string_view::npos) {
            m.text_off = top.text_off;
            m.text_len = top.text_len;
        } else {
            // The memo holds a second copy of the value, so it counts once more.
            count(top.v);
            m.v = top.v;
        }
        memo_[index] = std::move(m);
    }

    // An unknown number ends the read, as does one that stands for a container. Texts are copied
    // again from the input, and other values from the memo.
    void memo_fetch(uint32_t index) {
        auto it = memo_.find(index);
        if (it == memo_.end() || it->second.container) fail();
        if (it->second.text_off != std::string_view::npos) push_text_at(it->second.text_off, it->second.text_len);
        else push_plain(it->second.v);
    }
};

// ------------------------------------------------------------------ JSON reader

class Json {
public:
    explicit Json(std::string_view s) : s_(s) {}

    // Exactly one value with optional white space around it; anything left over makes the whole
    // text unreadable.
    Value run() {
        ws();
        Entry e = value(0);
        ws();
        if (p_ != s_.size()) fail();
        return std::move(e.v);
    }

private:
    std::string_view s_;
    size_t p_ = 0;
    size_t values_ = 0;

    [[noreturn]] static void fail() { throw Unreadable{}; }

    void ws() {
        while (p_ < s_.size() && (s_[p_] == ' ' || s_[p_] == '\t' || s_[p_] == '\n' || s_[p_] == '\r')) ++p_;
    }
    bool eat(char c) {
        if (p_ < s_.size() && s_[p_] == c) {
            ++p_;
            return true;
        }
        return false;
    }
    // Does not look at what follows the word. In "truex" the x is rejected by the caller, which
    // expects a comma, a closing bracket or the end.
    bool word(std::string_view w) {
        if (s_.substr(p_, w.size()) == w) {
            p_ += w.size();
            return true;
        }
        return false;
    }

    // Expects p_ on the first character of the value. The recursion goes no deeper than the
    // nesting limit, which also bounds the call stack.
    Entry value(size_t depth) {
        if (++values_ > max_values) fail();
        if (p_ >= s_.size()) fail();
        Entry e;
        char c = s_[p_];
        if (c == '{') {
            if (depth >= max_depth) fail();
            ++p_;
            Dict d;
            std::unordered_map<std::string, size_t> index;
            e.depth = 1;
            ws();
            // The empty object is handled apart from the loop. Inside the loop a comma must be
            // followed by another key, so a trailing comma is refused; arrays work the same way.
            if (!eat('}')) {
                while (true) {
                    ws();
                    if (p_ >= s_.size() || s_[p_] != '"') fail();
                    std::string key = string();
                    ws();
                    if (!eat(':')) fail();
                    ws();
                    Entry v = value(depth + 1);
                    e.depth = std::max(e.depth, v.depth + 1);
                    // The index copies the key, so the key can be moved into the dictionary next.
                    // A repeated key keeps its first place and takes the newer value, as in the
                    // stream reader.
                    auto [it, added] = index.emplace(key, d.items.size());
                    if (added) d.items.emplace_back(Value(std::move(key)), std::move(v.v));
                    else d.items[it->second].second = std::move(v.v);
                    ws();
                    if (eat('}')) break;
                    if (!eat(',')) fail();
                }
            }
            e.v = Value(std::move(d));
        } else if (c == '[') {
            if (depth >= max_depth) fail();
            ++p_;
            List l;
            e.depth = 1;
            ws();
            if (!eat(']')) {
                while (true) {
                    ws();
                    Entry v = value(depth + 1);
                    e.depth = std::max(e.depth, v.depth + 1);
                    l.items.push_back(std::move(v.v));
                    ws();
                    if (eat(']')) break;
                    if (!eat(',')) fail();
                }
            }
            e.v = Value(std::move(l));
        } else if (c == '"') {
            e.v = Value(string());
        } else if (word("true")) {
            e.v = Value(true);
        } else if (word("false")) {
            e.v = Value(false);
        } else if (word("null")) {
            e.v = Value();
        } else {
            // Any other character ends up here and fails unless it begins a number.
            e.v = number();
        }
        return e;
    }

    Value number() {
        size_t start = p_;
        eat('-');
        // A zero must stand alone as the whole part. In "012" the number ends after the 0, and the
        // caller then rejects the 1.
        if (eat('0')) {
        } else if (p_ < s_.size() && s_[p_] >= '1' && s_[p_] <= '9') {
            while (p_ < s_.size() && s_[p_] >= '0' && s_[p_] <= '9') ++p_;
        } else {
            fail();
        }
        bool real = false;
        if (eat('.')) {
            real = true;
            size_t digits = p_;
            while (p_ < s_.size() && s_[p_] >= '0' && s_[p_] <= '9') ++p_;
            if (p_ == digits) fail();
        }
        if (p_ < s_.size() && (s_[p_] == 'e' || s_[p_] == 'E')) {
            real = true;
            ++p_;
            // Takes one sign at most; after a plus, a minus is not tried and fails the digit test.
            if (!eat('+')) eat('-');
            size_t digits = p_;
            while (p_ < s_.size() && s_[p_] >= '0' && s_[p_] <= '9') ++p_;
            if (p_ == digits) fail();
        }
        std::string_view n = s_.substr(start, p_ - start);
        // A point or an exponent makes the result a real number even when it is whole: 1e3 gives
        // the real 1000, while 1000 gives an integer.
        if (real) {
            auto d = text::parse_float(n);
            if (!d) fail();
            return Value(*d);
        }
        auto i = text::parse_int(n);
        if (!i) fail();  // whole numbers beyond 64 bits are not held
        return Value(*i);
    }

    // Reads exactly four digits in either case and leaves p_ behind them.
    unsigned hex4() {
        if (s_.size() - p_ < 4) fail();
        unsigned v = 0;
        for (int k = 0; k < 4; ++k) {
            char c = s_[p_++];
            v <<= 4;
            if (c >= '0' && c <= '9') v |= unsigned(c - '0');
            else if (c >= 'a' && c <= 'f') v |= unsigned(c - 'a' + 10);
            else if (c >= 'A' && c <= 'F') v |= unsigned(c - 'A' + 10);
            else fail();
        }
        return v;
    }

    // Starts on the opening quote and ends just past the closing one. Bytes from 0x80 up are
    // copied unchanged, which relies on loads_text having checked the whole input as UTF-8.
    std::string string() {
        ++p_;  // the opening quote
        std::string out;
        while (true) {
            if (p_ >= s_.size()) fail();
            char c = s_[p_++];
            if (c == '"') return out;
            if (uint8_t(c) < 0x20) fail();  // control characters must be escaped
            if (c != '\\') {
                out += c;
                continue;
            }
            if (p_ >= s_.size()) fail();
            char e = s_[p_++];
            switch (e) {
                case '"': out += '"'; break;
                case '\\': out += '\\'; break;
                case '/': out += '/'; break;
                case 'b': out += '\b'; break;
                case 'f': out += '\f'; break;
                case 'n': out += '\n'; break;
                case 'r': out += '\r'; break;
                case 't': out += '\t'; break;
                case 'u': {
                    char32_t cp = hex4();
                    if (cp >= 0xD800 && cp <= 0xDBFF && s_.substr(p_, 2) == "\\u") {
                        size_t back = p_;
                        p_ += 2;
                        char32_t lo = hex4();
                        // Each half carries ten bits: D83D and DE00 give 0x10000 + (0x3D << 10) +
                        // 0x200 = 0x1F600.
                        if (lo >= 0xDC00 && lo <= 0xDFFF) cp = 0x10000 + ((cp - 0xD800) << 10) + (lo - 0xDC00);
                        else p_ = back;
                    }
                    // A lone surrogate has no UTF-8 form; it stands as the replacement character.
                    if (cp >= 0xD800 && cp <= 0xDFFF) cp = 0xFFFD;
                    text::append_utf8(out, cp);
                    break;
                }
                default: fail();
            }
        }
    }
};

}  // namespace

// ------------------------------------------------------------------ public functions

std::string dumps(const Value& v) {
    // A new Writer for each call, so a value that cannot be saved throws and its half-written
    // stream is dropped with it.
    Writer w;
    w.dump(v);
    return std::move(w.out);
}

// Running out of memory counts as unreadable input here, just like damage.
std::optional<Value> loads(std::string_view data) {
    try {
        Reader r(data);
        return r.run();
    } catch (const Unreadable&) {
        return std::nullopt;
    } catch (const std::bad_alloc&) {
        return std::nullopt;
    }
}

std::optional<Value> loads_text(std::string_view data) {
    // Done once for the whole input, so the parser can copy text bytes without checking them.
    if (!text::valid_utf8(data)) return std::nullopt;
    try {
        Json j(text::rstrip(data));
        return j.run();
    } catch (const Unreadable&) {
        return std::nullopt;
    } catch (const std::bad_alloc&) {
        return std::nullopt;
    }
}

std::optional<Dict> read_record(std::string_view data) {
    // The order does not hide JSON texts: their opening brace is not a known opcode, so the stream
    // reader gives up on the first byte. A readable stream that holds something other than a
    // dictionary also goes on to the text form.
    if (auto v = loads(data); v && v->is<Dict>()) return std::move(v->as<Dict>());
    if (auto v = loads_text(data); v && v->is<Dict>()) return std::move(v->as<Dict>());
    return std::nullopt;
}

bool savedata::exists(const std::string& what) const { return dic.find(Value(what)) != nullptr; }

void savedata::add(const std::string& item, Value v) { dic.set(Value(item), std::move(v)); }

// Returns a copy. A stored none looks the same as a missing key here, and exists tells the two
// apart.
Value savedata::read(const std::string& item) const {
    const Value* v = dic.find(Value(item));
    return v ? *v : Value();
}

// A stored none, a list or a dictionary throws, unlike a missing key.
std::optional<int64_t> savedata::readn(const std::string& item) const {
    const Value* v = dic.find(Value(item));
    if (!v) return std::nullopt;
    if (auto i = v->get_if<int64_t>()) return *i;
    if (auto b = v->get_if<bool>()) return *b ? 1 : 0;
    if (auto d = v->get_if<double>()) {
        // Checked before the cast, because converting a real number outside the range is undefined
        // in C++. The upper test is >= because 2 to the power 63 is exact as a double but one more
        // than the largest int64_t. 2.9 gives 2 and -2.9 gives -2.
        if (std::isnan(*d) || std::trunc(*d) < -9223372036854775808.0 || std::trunc(*d) >= 9223372036854775808.0)
            throw error("cannot convert " + text::repr(*v) + " to a whole number");
        return int64_t(std::trunc(*d));
    }
    if (auto s = v->get_if<std::string>()) {
        if (auto i = text::parse_int(*s)) return *i;
    }
    throw error("cannot convert " + text::repr(*v) + " to a whole number");
}

std::optional<double> savedata::readf(const std::string& item) const {
    const Value* v = dic.find(Value(item));
    if (!v) return std::nullopt;
    if (auto d = v->get_if<double>()) return *d;
    // Integers beyond 2 to the power 53 may be rounded, since a double cannot hold all of them.
    if (auto i = v->get_if<int64_t>()) return double(*i);
    if (auto b = v->get_if<bool>()) return *b ? 1.0 : 0.0;
    if (auto s = v->get_if<std::string>()) {
        if (auto d = text::parse_float(*s)) return *d;
    }
    throw error("cannot convert " + text::repr(*v) + " to a real number");
}

// The stream is complete before the file function is called, so a value that cannot be saved
// throws while the file is still untouched.
void savedata::save() const { file_put_contents(fn, dumps(Value(dic)), "wb"); }

void savedata::load() {
    if (!file_exists(fn)) return;
    std::optional<std::string> data;
    try {
        data = platform::files::read_all(fn, max_file_bytes);
    } catch (const platform::files::io_error& e) {
        throw error(e.what());
    }
    if (!data) {  // too large to be one of ours
        dic = Dict{};
        return;
    }
    // Must come before parsing: no bytes are neither a stream nor JSON, and would otherwise empty
    // dic.
    if (data->empty()) return;
    if (auto record = read_record(*data)) dic = std::move(*record);
    else dic = Dict{};
}

// Reads and parses the whole file on each call; for several items, one loaded store does that work
// once.
Value get(const std::string& item, const std::string& filename, Value default_value) {
    savedata store(filename);
    store.load();
    Value v = store.read(item);
    if (v.is_none()) return default_value;
    return v;
}

void save(const std::string& item, Value v, const std::string& filename) {
    savedata store(filename);
    // Loading must come before adding, as it replaces dic and would drop the new item. A missing
    // file leaves dic empty, so the first save creates a file with this item alone.
    store.load();
    store.add(item, std::move(v));
    store.save();
}

bool file_exists(const std::string& filename) { return platform::files::exists(filename); }

std::string file_get_contents(const std::string& filename, const std::string& mode) {
    // The mode is checked before the file is touched.
    if (mode != "rb" && mode != "r") throw error("unknown file mode " + mode);
    try {
        auto data = platform::files::read_all(filename, max_file_bytes);
        // Here an oversized file is an error, whereas load treats it as an empty record.
        if (!data) throw error("file too large: " + filename);
        return std::move(*data);
    } catch (const platform::files::io_error& e) {
        throw error(e.what());
    }
}

// File errors from the platform layer are rethrown as sd::error with their message, so callers
// have one type to catch.
void file_put_contents(const std::string& filename, std::string_view data, const std::string& mode) {
    try {
        if (mode == "wb" || mode == "w") platform::files::atomic_write(filename, data, 0600);
        else if (mode == "ab" || mode == "a") platform::files::append(filename, data, 0600);
        else throw error("unknown file mode " + mode);
    } catch (const platform::files::io_error& e) {
        throw error(e.what());
    }
}

}  // namespace sd
