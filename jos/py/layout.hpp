// What the listing may know without running any code: whether a dict is
// keyed by exact str alone, the value a look-up of a stored name gives, and
// a line joined from two ASCII texts.
//
// Each answers only when it can show its answer from the interpreter's own
// objects, by the interpreter's own C code, on its own exact types: no
// __eq__, __hash__, __get__, __getattr__ or finalizer of anyone else's runs
// while it works, and it changes nothing. Otherwise it says "not known"
// (false, or an empty Ref, with no error set) and the caller does the
// ordinary thing.
//
// Python 3's module is built on the stable ABI, where a dict's keys, a
// list's items and a str's characters are not to be read. A few readings of
// the interpreter's own layout are made anyway, on the interpreters they
// were checked on (3.9 to 3.13), and only after the load has checked each
// against objects of known form (LearnLayout): the kind of a dict's key
// table and, from 3.11, its entries in place; a list's size, items and
// room, into which an appended item is put as the list's own append puts
// it; and the characters of a compact ASCII str, read, and written into a
// new one before anyone else holds it. On any other interpreter, or when a
// check fails, none of it is used and the module works as without it.
// Python 2 reads its own headers' layout (a dict's first slot for a key).
#pragma once

#include <Python.h>

#include "jos/py/ref.hpp"

namespace jos::py {

// Checks the layout readings against objects made for the purpose; a
// failure of any kind (memory included) leaves them off. Runs at the load,
// before any operation; sets no error.
void LearnLayout();
// Whether the readings of a dict's keys, a list's items and an ASCII str's
// characters are all known: what a listing needs to keep anything.
bool LayoutKnown();

// True when dict is an exact dict whose every key is an exact str, so that
// a look-up of an exact str in it compares str with str only.
bool KeyedByExactText(Borrowed dict);

// dict[key] for an exact str key, owned, from a dict KeyedByExactText;
// empty when the dict is not known to be so, or the key is not there.
Ref StoredItem(Borrowed dict, Borrowed key);

// What AppendAsciiLines did with an entry.
enum class Step { kAppended, kMember, kOrdinary };

// Finds one member of JSON objects without a comparison where it can: on
// Python 3, of dicts keyed by exact str alone, first at the place it had in
// the dict before (the objects of one array have their members in one order,
// with the very same key objects); on Python 2, in the slot its hash names
// first. Otherwise by an ordinary look-up.
class MemberCursor {
 public:
  explicit MemberCursor(Borrowed key) : key_(key.get()) {}
  // dict[key], borrowed from the dict, for an exact dict (on Python 3 one
  // KeyedByExactText); nullptr when the key is not there (no error set).
  // Throws what a key's comparison raises, as dict[key] does.
  PyObject* Find(Borrowed dict);

 private:
  friend Py_ssize_t AppendAsciiLines(Borrowed, Borrowed, Borrowed, Py_ssize_t, MemberCursor&, Step*, PyObject**);
  PyObject* Fast(PyObject* dict);
  void Ahead(PyObject* const* items, Py_ssize_t size, Py_ssize_t i) const;
  PyObject* Search(PyObject* dict);
  PyObject* key_;      // an exact str, held by the caller
  Ref seen_;           // the key object found last, an exact str equal to key_
  Py_ssize_t at_ = -1; // and its place in its dict
  int learnt_ = 0;     // how often the place was looked for
};

// The steps of a listing, lines.append(colour + entry[key]) for the entries
// of the exact list results from index `from` on, taken while each runs
// nothing but the interpreter's own code: the entry a dict
// KeyedByExactText, its member and colour exact str of ASCII characters,
// and lines an exact list (the caller's to know). Returns the index of the
// first entry not taken, results' size when there is none (*step kAppended).
// For that entry nothing is done and nothing has run: kMember when it has
// the member, *member (borrowed from the entry), and the line is to be
// joined the ordinary way; kOrdinary when the entry is to be taken the
// ordinary way. Throws on a memory error.
Py_ssize_t AppendAsciiLines(Borrowed lines, Borrowed colour, Borrowed results, Py_ssize_t from, MemberCursor& cursor,
                            Step* step, PyObject** member);

// cls.name when cls is a class whose metaclass is type and the name is an
// exact str stored in the dict of the first class of its MRO that has it
// (no descriptor, nothing computed); empty otherwise.
Ref StoredClassText(Borrowed cls, Borrowed name);

// obj.name when obj's class looks attributes up the default way, no class
// of its MRO has the name, and obj's own __dict__ holds it as an exact
// list; empty otherwise.
Ref StoredInstanceList(Borrowed obj, Borrowed name);

// colour + title when both are exact str of ASCII characters alone, as a
// new str; empty when they are not, or the layout is not known. Throws on
// a memory error.
Ref AsciiConcat(Borrowed colour, Borrowed title);

}  // namespace jos::py
