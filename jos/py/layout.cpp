// The layout readings of layout.hpp, the checks the load makes of them, and
// the look-ups built on them.
#include "jos/py/layout.hpp"

#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "jos/py/boundary.hpp"
#include "jos/py/compat.hpp"
#include "jos/py/error.hpp"

#if PY_MAJOR_VERSION >= 3

// Public functions of every Python 3 since 3.3 that the 3.9 stable ABI
// leaves out (the last two joined it in 3.10). Weak: an interpreter without
// one still loads the module, and the listing does without what needs it.
extern "C" {
PyObject* PyUnicode_New(Py_ssize_t size, Py_UCS4 maxchar) __attribute__((weak));
const char* PyUnicode_AsUTF8AndSize(PyObject* unicode, Py_ssize_t* size) __attribute__((weak));
PyObject* PyObject_GenericGetDict(PyObject* o, void* context) __attribute__((weak));
// 3.10 on.
int PyGC_Disable(void) __attribute__((weak));
int PyGC_Enable(void) __attribute__((weak));
}

#endif

namespace jos::py {

bool InterpreterVersion(int* major, int* minor) {
  const char* version = Py_GetVersion();
  char* end = nullptr;
  *major = static_cast<int>(std::strtol(version, &end, 10));
  if (end == version || *end != '.') return false;
  *minor = static_cast<int>(std::strtol(end + 1, nullptr, 10));
  return true;
}

#if PY_MAJOR_VERSION >= 3

namespace {

// The first members of PyDictObject, the same from 3.9 to 3.13.
struct DictHead {
  PyObject ob_base;
  Py_ssize_t used;
  uint64_t version;
  const void* keys;
  const void* values;  // a split table's values; none in a combined one
};

// The first members of the key table: from 3.11 on it says its kind, keys
// of any type (0), exact str alone (1) or a split table of exact str (2)...
struct KindKeysHead {
  Py_ssize_t refcnt;
  uint8_t log2_size;
  uint8_t log2_index_bytes;
  uint8_t kind;
  uint32_t version;
  Py_ssize_t usable;
  Py_ssize_t nentries;
  char indices[1];  // 1 << log2_index_bytes of them, then the entries
};
constexpr uint8_t kGeneralKeys = 0;
constexpr uint8_t kTextKeys = 1;

// An entry of a combined table of exact str keys, in insertion order.
struct TextEntry {
  PyObject* key;
  PyObject* value;
};

const TextEntry* EntriesOf(const KindKeysHead* keys) {
  return reinterpret_cast<const TextEntry*>(keys->indices + (size_t{1} << keys->log2_index_bytes));
}

// ...and before 3.11 it holds its look-up function, one of which is for
// keys of any type.
struct LookupKeysHead {
  Py_ssize_t refcnt;
  Py_ssize_t size;
  const void* lookup;
};

// PyListObject, the same from 3.9 to 3.13 (and what the full API's
// PyList_GET_ITEM and PyList_SET_ITEM read and write).
struct ListHead {
  PyVarObject ob_base;
  PyObject** ob_item;
  Py_ssize_t allocated;
};

ListHead* AsList(PyObject* list) { return reinterpret_cast<ListHead*>(list); }

// The first members of PyASCIIObject, the state bits as the interpreter's
// compiler lays them out.
struct TextHead {
  PyObject ob_base;
  Py_ssize_t length;
  Py_hash_t hash;
  struct {
    unsigned int interned : 2;
    unsigned int kind : 3;
    unsigned int compact : 1;
    unsigned int ascii : 1;
  } state;
};

enum class DictReading { kNone, kKind, kLookup };

DictReading g_dicts = DictReading::kNone;
const void* g_text_lookups[3] = {};  // before 3.11: the functions of str-only tables
Py_ssize_t g_ascii_data = 0;         // where a compact ASCII str's characters begin; 0: unknown
bool g_entries = false;              // from 3.11: a combined table's entries are read in place
bool g_lists = false;                // a list's items are read and appended in place

const void* KeysOf(PyObject* dict) { return reinterpret_cast<const DictHead*>(dict)->keys; }

const TextHead* HeadOf(PyObject* text) { return reinterpret_cast<const TextHead*>(text); }

bool CompactAscii(PyObject* text) {
  const TextHead* head = HeadOf(text);
  return head->state.compact && head->state.ascii;
}

const char* AsciiData(PyObject* text) { return reinterpret_cast<const char*>(text) + g_ascii_data; }

// A title's few dozen bytes: as two overlapping runs of eight or sixteen
// bytes, as the C library copies them, without the call; anything longer
// through the library.
__attribute__((always_inline)) inline void CopyShort(char* out, const char* in, Py_ssize_t n) {
  auto copy8 = [](char* to, const char* from) { std::memcpy(to, from, 8); };
  if (n > 32) {
    std::memcpy(out, in, static_cast<size_t>(n));
  } else if (n > 16) {
    copy8(out, in);
    copy8(out + 8, in + 8);
    copy8(out + n - 16, in + n - 16);
    copy8(out + n - 8, in + n - 8);
  } else if (n >= 8) {
    copy8(out, in);
    copy8(out + n - 8, in + n - 8);
  } else {
    for (; n > 0; --n) *out++ = *in++;
  }
}

// colour + title for two compact ASCII str whose lengths add up: a new str,
// written before anyone else holds it. Throws on a memory error.
__attribute__((always_inline)) inline PyObject* NewAsciiLine(PyObject* colour, PyObject* title) {
  const Py_ssize_t na = HeadOf(colour)->length;
  const Py_ssize_t nb = HeadOf(title)->length;
  PyObject* line = PyUnicode_New(na + nb, 127);
  if (line == nullptr) throw PyErrOccurred();
  char* out = reinterpret_cast<char*>(line) + g_ascii_data;
  CopyShort(out, AsciiData(colour), na);
  CopyShort(out + na, AsciiData(title), nb);
  return line;
}

Ref NewDict(std::initializer_list<Handle> keys) {
  Ref dict = Require(PyDict_New());
  for (Handle key : keys) Check(PyDict_SetItem(dict.get(), key.get(), Py_None));
  return dict;
}

// An instance dict as the interpreter makes it for a plain class.
Ref InstanceDict() {
  if (PyObject_GenericGetDict == nullptr) return {};
  Ref cls = Require(PyObject_CallFunction(reinterpret_cast<PyObject*>(&PyType_Type), "s()N", "Probe",
                                          PyDict_New()));
  Ref instance = Require(PyObject_CallFunctionObjArgs(cls.get(), nullptr));
  Check(PyObject_SetAttrString(instance.get(), "name", Py_None));
  return Require(PyObject_GenericGetDict(instance.get(), nullptr));
}

// The entries of a combined table of exact str keys: forty keys, read in
// place, must be the very keys and values put in, in order.
void LearnEntries() {
  constexpr int kCount = 40;
  Ref dict = Require(PyDict_New());
  Ref keys[kCount], values[kCount];
  for (int i = 0; i < kCount; ++i) {
    keys[i] = Require(PyUnicode_FromFormat("key%d", i));
    values[i] = Require(PyLong_FromLong(1000 + i));
    Check(PyDict_SetItem(dict.get(), keys[i].get(), values[i].get()));
  }
  const DictHead* head = reinterpret_cast<const DictHead*>(dict.get());
  const KindKeysHead* table = static_cast<const KindKeysHead*>(head->keys);
  if (head->values != nullptr || table->kind != kTextKeys || table->nentries != kCount) return;
  const TextEntry* entries = EntriesOf(table);
  for (int i = 0; i < kCount; ++i) {
    if (entries[i].key != keys[i].get() || entries[i].value != values[i].get()) return;
  }
  g_entries = true;
}

// The dict readings: for each kind of table, a dict of that kind must read
// as it. Anything else leaves them off.
void LearnDicts(int minor) {
  Ref text = NewDict({Text("x")});
  Ref with_hole = NewDict({Text("x"), Text("y")});
  Check(PyDict_DelItemString(with_hole.get(), "x"));
  Ref any = NewDict({Integer(1)});
  Ref instance = InstanceDict();
  if (minor >= 11) {
    auto kind = [](const Ref& d) { return static_cast<const KindKeysHead*>(KeysOf(d.get()))->kind; };
    if (kind(text) == kGeneralKeys || kind(with_hole) == kGeneralKeys || kind(any) != kGeneralKeys) return;
    if (instance && kind(instance) == kGeneralKeys) return;
    g_dicts = DictReading::kKind;
    LearnEntries();
    return;
  }
  auto lookup = [](const Ref& d) { return static_cast<const LookupKeysHead*>(KeysOf(d.get()))->lookup; };
  const void* general = lookup(any);
  const void* found[3] = {lookup(text), lookup(with_hole), instance ? lookup(instance) : lookup(text)};
  for (const void* f : found) {
    if (f == nullptr || f == general) return;
  }
  std::memcpy(g_text_lookups, found, sizeof found);
  g_dicts = DictReading::kLookup;
}

// The text reading: "ab" and a new ASCII str read as compact ASCII, with
// their characters where the interpreter's own UTF-8 view says; "aé" does
// not read as ASCII.
void LearnText() {
  if (PyUnicode_New == nullptr || PyUnicode_AsUTF8AndSize == nullptr) return;
  Ref ab = Require(PyUnicode_FromString("ab"));
  Py_ssize_t size = 0;
  const char* utf8 = PyUnicode_AsUTF8AndSize(ab.get(), &size);
  if (utf8 == nullptr) throw PyErrOccurred();
  const Py_ssize_t offset = utf8 - reinterpret_cast<const char*>(ab.get());
  if (size != 2 || offset < static_cast<Py_ssize_t>(sizeof(TextHead)) || offset > 128) return;
  if (!CompactAscii(ab.get()) || HeadOf(ab.get())->length != 2 || std::memcmp(utf8, "ab", 3) != 0) return;
  Ref accented = Require(PyUnicode_FromString("a\xc3\xa9"));
  if (!HeadOf(accented.get())->state.compact || HeadOf(accented.get())->state.ascii) return;
  Ref made = Require(PyUnicode_New(3, 127));
  if (!CompactAscii(made.get())) return;
  std::memcpy(reinterpret_cast<char*>(made.get()) + offset, "xyz", 3);
  Ref expected = Require(PyUnicode_FromString("xyz"));
  if (PyUnicode_Compare(made.get(), expected.get()) != 0 || PyErr_Occurred()) return;
  if (PyObject_Hash(made.get()) != PyObject_Hash(expected.get())) return;
  g_ascii_data = offset;
}

// The collector held off while a stored look-up makes the few objects it
// needs (a class's dict proxy and copy, an instance's __dict__): before
// 3.12 making a tracked object may run a collection there and then, and
// with it the finalizers of other objects. PyGC_Disable is 3.10's; on 3.9
// no look-up is stored.
class NoCollection {
 public:
  NoCollection() : held_(PyGC_Disable != nullptr && PyGC_Enable != nullptr) {
    if (held_) was_enabled_ = PyGC_Disable() == 1;
  }
  ~NoCollection() {
    if (held_ && was_enabled_) PyGC_Enable();
  }
  NoCollection(const NoCollection&) = delete;
  NoCollection& operator=(const NoCollection&) = delete;
  bool held() const { return held_; }

 private:
  bool held_;
  bool was_enabled_ = false;
};

// The list reading: a list's size, items and room read as the interpreter
// keeps them, and an item put into its room as append puts it.
void LearnLists() {
  Ref list = Require(PyList_New(0));
  Ref items[3] = {Integer(1), Integer(2), Integer(3)};
  for (const Ref& item : items) Check(PyList_Append(list.get(), item.get()));
  ListHead* mirror = AsList(list.get());
  if (Py_SIZE(mirror) != 3 || mirror->allocated < 3) return;
  for (int i = 0; i < 3; ++i) {
    if (mirror->ob_item[i] != items[i].get()) return;
  }
  Ref extra = Integer(4);
  if (mirror->allocated > 3) {
    mirror->ob_item[3] = Ref(extra).release();
    Py_SET_SIZE(mirror, 4);
    if (PyList_Size(list.get()) != 4 || PyList_GetItem(list.get(), 3) != extra.get()) return;
  }
  g_lists = true;
}

enum class InMro { kFound, kAbsent, kUnknown };

const Name kMroName{"__mro__"};
const Name kDictName{"__dict__"};
const Name kCopyName{"copy"};

// Whether name is in the dict of a class of type's MRO, searched as the
// interpreter's own attribute look-up searches them. A class's dict is read
// from a copy (the one way the stable ABI gives it), and only a copy keyed
// by exact str is searched; a builtin type's is searched in place. Every
// class on the way has type itself for metaclass, so __mro__, __dict__ and
// copy are the interpreter's own. *found borrows from the class's dict.
InMro SearchMro(PyObject* type, PyObject* name, PyObject** found) {
  if (Py_TYPE(type) != &PyType_Type) return InMro::kUnknown;
  Ref mro = Require(PyObject_GetAttr(type, kMroName.get().get()));
  if (!PyTuple_CheckExact(mro.get())) return InMro::kUnknown;
  const Py_ssize_t n = PyTuple_Size(mro.get());
  for (Py_ssize_t i = 0; i < n; ++i) {
    PyObject* cls = PyTuple_GetItem(mro.get(), i);  // borrowed; the tuple holds it
    if (cls == nullptr) throw PyErrOccurred();
    if (Py_TYPE(cls) != &PyType_Type) return InMro::kUnknown;
    Ref proxy = Require(PyObject_GetAttr(cls, kDictName.get().get()));
    if (!(PyType_GetFlags(reinterpret_cast<PyTypeObject*>(cls)) & Py_TPFLAGS_HEAPTYPE)) {
      // A builtin type's dict holds the names the interpreter gave it, as
      // exact str, and nothing else changes it.
      const int has = PySequence_Contains(proxy.get(), name);
      if (has < 0) throw PyErrOccurred();
      if (has == 0) continue;
      Ref value = Require(PyObject_GetItem(proxy.get(), name));
      *found = value.get();  // the type's dict holds it
      return InMro::kFound;
    }
    Ref copy = Require(PyObject_CallMethodObjArgs(proxy.get(), kCopyName.get().get(), nullptr));
    if (!KeyedByExactText(Borrowed(copy.get()))) return InMro::kUnknown;
    PyObject* value = PyDict_GetItemWithError(copy.get(), name);
    if (value != nullptr) {
      *found = value;  // the class's dict holds it as the copy does
      return InMro::kFound;
    }
    if (PyErr_Occurred()) throw PyErrOccurred();
  }
  return InMro::kAbsent;
}

// Runs a look-up that runs nothing but the interpreter's own code: any
// ordinary failure of it (memory, say) only makes the answer unknown.
template <class Body>
Ref Quietly(Body&& body) {
  Ref result;
  NoCollection held;
  if (!held.held()) return {};
  if (!Ordinary::Try([&] { result = body(); })) return {};
  return result;
}

}  // namespace

void LearnLayout() {
  int major = 0, minor = 0;
  if (!InterpreterVersion(&major, &minor) || major != 3 || minor < 9 || minor > 13) return;
  if (!Ordinary::Try([&] { LearnDicts(minor); })) g_dicts = DictReading::kNone;
  if (!Ordinary::Try([&] { LearnText(); })) g_ascii_data = 0;
  if (!Ordinary::Try([&] { LearnLists(); })) g_lists = false;
}

bool LayoutKnown() { return g_dicts != DictReading::kNone && g_lists && g_ascii_data != 0; }

bool KeyedByExactText(Borrowed dict) {
  PyObject* d = dict.get();
  if (!PyDict_CheckExact(d)) return false;
  switch (g_dicts) {
    case DictReading::kKind:
      return static_cast<const KindKeysHead*>(KeysOf(d))->kind != kGeneralKeys;
    case DictReading::kLookup: {
      const void* lookup = static_cast<const LookupKeysHead*>(KeysOf(d))->lookup;
      return lookup == g_text_lookups[0] || lookup == g_text_lookups[1] || lookup == g_text_lookups[2];
    }
    case DictReading::kNone:
      break;
  }
  return false;
}

Ref StoredItem(Borrowed dict, Borrowed key) {
  if (!PyUnicode_CheckExact(key.get()) || !KeyedByExactText(dict)) return {};
  // A look-up of an exact str among exact str keys: str's own hash (kept in
  // the key) and str's own comparison, nothing else.
  PyObject* value = PyDict_GetItemWithError(dict.get(), key.get());
  if (value == nullptr && PyErr_Occurred()) Ordinary::SetAside();
  return Ref::borrow(value);
}

PyObject* MemberCursor::Find(Borrowed dict) { return Fast(dict.get()); }

__attribute__((always_inline)) inline PyObject* MemberCursor::Fast(PyObject* dict) {
  PyObject* key = nullptr;
  PyObject* value = nullptr;
  // Keys are unique, and an exact str equal to key_ is the key it finds:
  // the member at the place is the one a look-up gives.
  if (at_ >= 0 && g_entries) {
    const DictHead* head = reinterpret_cast<const DictHead*>(dict);
    const KindKeysHead* table = static_cast<const KindKeysHead*>(head->keys);
    if (head->values == nullptr && table->kind == kTextKeys && at_ < table->nentries) {
      const TextEntry& entry = EntriesOf(table)[at_];
      if (entry.key == seen_.get() && entry.value != nullptr) return entry.value;
    }
  }
  Py_ssize_t place = at_;
  if (at_ >= 0 && PyDict_Next(dict, &place, &key, &value) && key == seen_.get()) return value;
  return Search(dict);
}

PyObject* MemberCursor::Search(PyObject* dict) {
  PyObject* key = nullptr;
  PyObject* value = nullptr;
  Py_ssize_t place = 0;
  PyObject* found = PyDict_GetItemWithError(dict, key_);
  if (found == nullptr) {
    if (PyErr_Occurred()) throw PyErrOccurred();
    return nullptr;
  }
  // A few times per listing, the place is looked for anew: a reply whose
  // objects keep changing their order is looked up by key alone.
  if (learnt_ < 8) {
    ++learnt_;
    while (PyDict_Next(dict, &place, &key, &value)) {
      if (value == found && PyUnicode_CheckExact(key) && PyUnicode_Compare(key, key_) == 0) {
        seen_ = Ref::borrow(key);
        at_ = place - 1;
        break;
      }
    }
  }
  return found;
}

// A big reply's entries lie far apart, each reached through a chain of
// pointers: the entry, its key table, the member's place in it, the title.
// Each is asked for a few entries ahead, one link of the chain per step, so
// that it is there when its entry's turn comes. Reads only what an earlier
// step asked for, within bounds and of exact dicts; changes nothing.
void MemberCursor::Ahead(PyObject* const* items, Py_ssize_t size, Py_ssize_t i) const {
  if (!g_entries || at_ < 0) return;
  constexpr Py_ssize_t kStep = 4;  // entries between two links of the chain
  if (i + 4 * kStep < size) __builtin_prefetch(items[i + 4 * kStep]);
  if (i + 3 * kStep < size && PyDict_CheckExact(items[i + 3 * kStep])) {
    __builtin_prefetch(KeysOf(items[i + 3 * kStep]));
  }
  if (i + 2 * kStep < size && PyDict_CheckExact(items[i + 2 * kStep])) {
    const KindKeysHead* table = static_cast<const KindKeysHead*>(KeysOf(items[i + 2 * kStep]));
    if (table->kind == kTextKeys && at_ < table->nentries) __builtin_prefetch(&EntriesOf(table)[at_]);
  }
  if (i + kStep < size && PyDict_CheckExact(items[i + kStep])) {
    const DictHead* head = reinterpret_cast<const DictHead*>(items[i + kStep]);
    const KindKeysHead* table = static_cast<const KindKeysHead*>(head->keys);
    if (head->values == nullptr && table->kind == kTextKeys && at_ < table->nentries) {
      PyObject* title = EntriesOf(table)[at_].value;
      if (title != nullptr) __builtin_prefetch(title);
    }
  }
}

Py_ssize_t AppendAsciiLines(Borrowed lines_handle, Borrowed colour, Borrowed results_handle, Py_ssize_t from,
                            MemberCursor& cursor, Step* step, PyObject** member) {
  *step = Step::kOrdinary;
  PyObject* head = colour.get();
  ListHead* results = AsList(results_handle.get());
  ListHead* lines = AsList(lines_handle.get());
  if (!g_lists || g_ascii_data == 0 || !PyUnicode_CheckExact(head) || !CompactAscii(head)) return from;
  const Py_ssize_t na = HeadOf(head)->length;
  Py_ssize_t i = from;
  // The size is read anew for each entry: mList may be the very list.
  for (; i < Py_SIZE(results); ++i) {
    cursor.Ahead(results->ob_item, Py_SIZE(results), i);
    PyObject* entry = results->ob_item[i];
    if (!KeyedByExactText(Borrowed(entry))) return i;
    PyObject* title = cursor.Fast(entry);
    if (title == nullptr) return i;
    if (!PyUnicode_CheckExact(title) || !CompactAscii(title) || HeadOf(title)->length > PY_SSIZE_T_MAX - na) {
      *step = Step::kMember;  // joined the ordinary way, which says why when it cannot be
      *member = title;
      return i;
    }
    Ref line = Ref::steal(NewAsciiLine(head, title));
    // list.append as the list does it: into the room it has, where the list
    // takes the reference, or through the interpreter, which makes room.
    const Py_ssize_t n = Py_SIZE(lines);
    if (n < lines->allocated) {
      lines->ob_item[n] = line.release();
      Py_SET_SIZE(lines, n + 1);
    } else if (PyList_Append(reinterpret_cast<PyObject*>(lines), line.get()) < 0) {
      throw PyErrOccurred();
    }
  }
  *step = Step::kAppended;
  return i;
}

Ref StoredClassText(Borrowed cls, Borrowed name) {
  if (g_dicts == DictReading::kNone || !PyType_CheckExact(cls.get())) return {};
  return Quietly([&]() -> Ref {
    PyObject* found = nullptr;
    // The metaclass's own attributes come first, and type has no such
    // name; then the first class of the MRO that has it. An exact str has
    // no __get__: the value is what the dict holds.
    if (SearchMro(reinterpret_cast<PyObject*>(&PyType_Type), name.get(), &found) != InMro::kAbsent) return {};
    if (SearchMro(cls.get(), name.get(), &found) != InMro::kFound) return {};
    if (!PyUnicode_CheckExact(found)) return {};
    return Ref::borrow(found);
  });
}

Ref StoredInstanceList(Borrowed obj, Borrowed name) {
  PyTypeObject* type = Py_TYPE(obj.get());
  if (g_dicts == DictReading::kNone || !(PyType_GetFlags(type) & Py_TPFLAGS_HEAPTYPE) ||
      PyObject_GenericGetDict == nullptr) {
    return {};
  }
  if (PyType_GetSlot(type, Py_tp_getattro) != reinterpret_cast<void*>(&PyObject_GenericGetAttr)) return {};
  return Quietly([&]() -> Ref {
    // The default look-up: a name no class of the MRO has is the
    // instance's own, from its __dict__, or missing.
    PyObject* found = nullptr;
    if (SearchMro(reinterpret_cast<PyObject*>(type), name.get(), &found) != InMro::kAbsent) return {};
    Ref own = Require(PyObject_GenericGetDict(obj.get(), nullptr));
    Ref value = StoredItem(Borrowed(own.get()), name);
    if (!value || !PyList_CheckExact(value.get())) return {};
    return value;
  });
}

Ref AsciiConcat(Borrowed colour, Borrowed title) {
  PyObject* a = colour.get();
  PyObject* b = title.get();
  if (g_ascii_data == 0 || !PyUnicode_CheckExact(a) || !PyUnicode_CheckExact(b)) return {};
  if (!CompactAscii(a) || !CompactAscii(b)) return {};
  if (HeadOf(b)->length > PY_SSIZE_T_MAX - HeadOf(a)->length) return {};  // the interpreter's own join says why
  return Ref::steal(NewAsciiLine(a, b));
}

#else  // Python 2.7: nothing of it

void LearnLayout() {}
bool LayoutKnown() { return false; }
// Python 2's look-up goes first to the slot the key's hash names, and takes
// the entry there when it holds an exact unicode key equal to the one it was
// given (a comparison of unicode with unicode, the interpreter's own): the
// member found there is the one the look-up gives.
PyObject* MemberCursor::Find(Borrowed dict_handle) {
  PyDictObject* dict = reinterpret_cast<PyDictObject*>(dict_handle.get());
  PyUnicodeObject* key = reinterpret_cast<PyUnicodeObject*>(key_);
  const long hash = PyUnicode_CheckExact(key_) ? key->hash : -1;
  if (hash != -1) {
    const PyDictEntry& slot = dict->ma_table[static_cast<size_t>(hash) & static_cast<size_t>(dict->ma_mask)];
    PyObject* there = slot.me_key;
    if (slot.me_value != nullptr && there != nullptr && slot.me_hash == hash && PyUnicode_CheckExact(there) &&
        PyUnicode_GET_SIZE(there) == key->length &&
        std::memcmp(PyUnicode_AS_UNICODE(there), key->str, static_cast<size_t>(key->length) * sizeof(Py_UNICODE)) == 0) {
      return slot.me_value;
    }
  }
  return FindItem(dict_handle, Borrowed(key_));
}
bool KeyedByExactText(Borrowed) { return false; }
Ref StoredItem(Borrowed, Borrowed) { return {}; }
Ref StoredClassText(Borrowed, Borrowed) { return {}; }
Ref StoredInstanceList(Borrowed, Borrowed) { return {}; }
Ref AsciiConcat(Borrowed, Borrowed) { return {}; }
Py_ssize_t AppendAsciiLines(Borrowed, Borrowed, Borrowed, Py_ssize_t from, MemberCursor&, Step* step, PyObject**) {
  *step = Step::kOrdinary;
  return from;
}

#endif

}  // namespace jos::py
