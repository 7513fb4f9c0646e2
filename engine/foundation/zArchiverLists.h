// Lists in archives whose length the archive stores before them: the count
// is checked against what the rest of the archive can hold, and the reading
// of the list's objects stops where the list ends, whatever the count says.
//
//     int count = 0;
//     zArcReadCount(arc, "numOfItems", count);
//     zCObject* object = nullptr;
//     for (int i = 0; i < count && zArcReadListObject(arc, object); ++i) ...
#pragma once

class zCArchiver;
class zCObject;

// The least bytes one object takes in an archive of any mode.
constexpr int zARC_LEAST_OBJECT_BYTES = 8;

// Reads the count of a list stored after it, each item taking at least
// `leastBytes` in the archive. A count below zero or larger than the rest of
// the archive can hold is refused: a Fault naming the file, the archive
// damaged, the count 0 and false. An absent count is 0 (and true).
bool zArcReadCount(zCArchiver& arc, const char* name, int& count, int leastBytes = zARC_LEAST_OBJECT_BYTES);

// Reads the next unnamed object of a list. False, with the object null (one
// read is released), when the list has ended: the read made no progress or
// went back (the search came round to the start of the enclosing object), or
// the archive is damaged. A null or unknown entry read in place is true with
// the object null.
bool zArcReadListObject(zCArchiver& arc, zCObject*& object);
