// Every method called across the module's boundary must sit at the host's position in
// the method table. The slot is read from the pointer to member: in the Itanium C++ ABI
// (GCC and Clang, also for MinGW) a pointer to a virtual member function holds
// 1 + the byte offset of its slot in the method table, with no this-adjustment for an
// interface of single inheritance.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>

#include "host/module_interfaces.h"

namespace {

// One table row: the position found in the compiled interface beside the position the host uses.
// The two names only label a failing row; SLOT makes them as string literals, so the bare pointers
// stay valid for the whole program.
struct SlotRow {
    const char* interfaceName;
    const char* method;
    long slot;  // read from the pointer to member; -1 when not virtual
    // Counted from zero over the whole table, inherited entries included. IUnknown fills 0 to 2,
    // so an interface's own methods start at 3; behind IDispatch, which fills 3 to 6, they start
    // at 7, as IKRYFile's Import does.
    long expected;
};

// Works on the pointer's bits alone, so no object is needed and no method is called. The result is
// an index, not a byte offset, and so does not depend on the pointer size: offset 24 with 4-byte
// pointers and offset 48 with 8-byte pointers both give position 6.
template <class Member>
long SlotOf(Member member) {
    // Mirrors the two machine words of the ABI's pointer to member. The order of the fields
    // matters, because the bytes are copied straight over them.
    struct Representation {
        std::uintptr_t pointer;
        std::ptrdiff_t adjustment;
    };
    // Stops the build under an ABI with another layout, where the copy below would fill the fields
    // with unrelated bits or read past the pointer.
    static_assert(sizeof(Member) == sizeof(Representation), "pointer to member is not in the Itanium form");
    Representation rep;
    // The language has no cast from a pointer to member to an integer, and reading it through a
    // pointer of another type would break the aliasing rules. Copying the bytes is defined.
    std::memcpy(&rep, &member, sizeof rep);
#if defined(__arm__) || defined(__aarch64__)
    // The ARM variant keeps the virtual flag in the adjustment and the plain offset in the pointer.
    if ((rep.adjustment & 1) == 0 || (rep.adjustment >> 1) != 0) return -1;
    // There is no 1 to take off here: with 8-byte pointers, the word 48 is position 6.
    return static_cast<long>(rep.pointer / sizeof(void*));
#else
    // A clear low bit means the word is a function's address, so the method is not virtual and has
    // no slot. A nonzero adjustment would put the slot in the table of a base at another offset.
    // Either way -1 makes the row fail, since the lowest expected position is 3.
    if ((rep.pointer & 1) == 0 || rep.adjustment != 0) return -1;
    // Taking off the 1 restores the byte offset: with 8-byte pointers, 49 becomes 48 and gives
    // position 6.
    return static_cast<long>((rep.pointer - 1) / sizeof(void*));
#endif
}

// Label and pointer come from the same two tokens, so a row cannot name one method and measure
// another. The method must not be overloaded in the interface, or the type of &I::method cannot be
// deduced. For an inherited method the pointer has the type of the base that declares it, so the
// position is counted in that base's table.
#define SLOT(I, method, position) SlotRow{#I, #method, SlotOf(&I::method), position}

// A virtual call compiles to an index into the table, so a misplaced method would make the caller
// run a different one, with no compile or link error to show it. Positions alone are compared: a
// method with changed parameters at the right place still passes.
TEST(InterfacePositions, EveryCalledMethodSitsAtItsPosition) {
    // Positions may skip: IqeNode goes from get_Name at 8 to get_Level at 15, and the six entries
    // between must exist in the interface for get_Level to land there. When another method starts
    // to be called across the boundary, add a row with the host's position, or nothing here checks
    // it.
    const SlotRow rows[] = {
        // Shared host services and the unit-of-measure component.
        SLOT(IqeProperties, Add, 6),
        SLOT(IqeProgress, Begin, 3),
        SLOT(IqeProgress, Step, 4),
        SLOT(IqeProgress, End, 5),
        SLOT(IqeNodeMap, get_Item, 3),
        SLOT(IqeNode, get_Name, 8),
        SLOT(IqeNode, get_Level, 15),
        SLOT(IqeNode, put_Level, 16),
        SLOT(IqeNode, get_Parent, 17),
        SLOT(IqeNode, put_Parent, 18),
        SLOT(IuvkUOMFactory, CreateQuantity, 5),
        SLOT(IuvkUOMFactory, CreateUnit, 9),
        SLOT(IuvkQuantity, put_Unit, 4),
        SLOT(IuvkQuantity, put_Value, 6),
        SLOT(IuvkQuantity, get_Unit, 14),
        // Task view, document and list.
        SLOT(IqeTaskView, get_Document, 3),
        SLOT(IqeTaskView, AddKeyField, 4),
        SLOT(IqeTaskView, AddColumn, 5),
        SLOT(IqeTaskView, Prepare, 9),
        SLOT(IqeTaskDocument, get_Tasks, 11),
        SLOT(IqeTaskList, get__NewEnum, 4),
        SLOT(IqeTaskList, Add, 9),
        // Import target and its object model.
        SLOT(IqeImportTarget, get_Catalog, 3),
        SLOT(IqeImportTarget, SetReference, 4),
        SLOT(IqeImportTarget, AddOperator, 6),
        SLOT(IqeImportTarget, AddMachine, 7),
        SLOT(IqeImportTarget, AddMachineElement, 9),
        SLOT(IqeImportTarget, AddChannel, 11),
        SLOT(IqeImportTarget, AddTask, 14),
        SLOT(IqeImportTarget, AddNode, 15),
        SLOT(IqeTaskTypeList, AddTaskType, 8),
        SLOT(IqeCatalog, get_Operators, 6),
        SLOT(IqeCatalog, get_Machines, 8),
        SLOT(IqeCatalog, get_Nodes, 12),
        SLOT(IqeOperatorMap, get_Item, 3),
        SLOT(IqeMachineMap, get_Item, 3),
        SLOT(IqeMachine, put_Type, 27),
        SLOT(IqeTask, get_Data, 3),
        SLOT(IqeTask, AddOperator, 4),
        SLOT(IqeTask, AddMachine, 6),
        SLOT(IqeTask, EndRecord, 10),
        SLOT(IqeTask, AddRecord, 12),
        SLOT(IqeTaskData, get_Timing, 14),
        SLOT(IqeTaskData, get_Elements, 21),
        SLOT(IqeTaskData, get_Channels, 22),
        SLOT(IqeTaskData, put_Name, 41),
        SLOT(IqeTaskData, get_Totals, 43),
        SLOT(IqeTaskData, get_Properties, 46),
        SLOT(IqeTiming, AddTime, 18),
        SLOT(IqeTiming, put_TimeZone, 23),
        SLOT(IqeChannelMap, get_Item, 3),
        SLOT(IqeChannel, get_Quantity, 8),
        SLOT(IqeElementMap, get_Item, 3),
        SLOT(IqeElement, get_Totals, 23),
        SLOT(IqeTotals, get_Area, 3),
        SLOT(IqeTotals, get_WorkedArea, 4),
        SLOT(IqeTotals, Add, 21),
        // Publish source.
        SLOT(IqePublishSource, get_Owners, 5),
        SLOT(IqePublishSource, get_Nodes, 12),
        SLOT(IqePublishSource, get_Refs, 35),
        SLOT(IqePublishSource, get_Entries, 37),
        SLOT(IqePublishSource, get_Aliases, 39),
        SLOT(IqePublishSource, EntriesOf, 41),
        SLOT(IqeEntryList, get_Item, 3),
        SLOT(IqeEntryList, get_Count, 5),
        SLOT(IqeEntry, get_Name, 4),
        SLOT(IqeEntry, get_NodeKey, 5),
        SLOT(IqeEntry, get_RefKey, 6),
        SLOT(IqeEntry, get_Selected, 7),
        SLOT(IqeRefMap, get_Item, 3),
        SLOT(IqeRef, get_Name, 8),
        SLOT(IqeOwnerList, get_Item, 3),
        SLOT(IqeOwnerList, get_Count, 5),
        SLOT(IqeOwner, get_Node, 13),
        SLOT(IqeOwner, get_Name, 40),
        SLOT(IqeOwner, get_Ref, 49),
        SLOT(IqeOwner, get_Key, 50),
        SLOT(IqeAliasMap, get_Item, 3),
        SLOT(IqeAlias, get_Name, 8),
        // The module's own interfaces, as the host calls them.
        SLOT(IqeQELD, get_Language, 3),
        SLOT(IqeQELD, put_Language, 4),
        SLOT(IqeQELD, get_Name, 5),
        SLOT(IqeQELD, get_Version, 6),
        SLOT(IqeQELD, get_OptionA, 7),
        SLOT(IqeQELD, DefineColumns, 8),
        SLOT(IqeQELD, ReadMedium, 9),
        SLOT(IqeQELD, ImportTasks, 10),
        SLOT(IqeQELD, get_OptionB, 11),
        SLOT(IqeQELD, get_OptionC, 12),
        SLOT(IqeQELD, get_OptionD, 13),
        SLOT(IqeQELD, IsOptionD, 14),
        SLOT(IqeQELD, get_OptionE, 15),
        SLOT(IqeQELD, IsOptionE, 16),
        SLOT(IqeQELD, get_Note, 17),
        SLOT(IqeQELD, put_Note, 18),
        SLOT(IqeQELD, get_ReservedValue, 19),
        SLOT(IqeFile, get_ID, 3),
        SLOT(IqeFile, get_Path, 4),
        SLOT(IqeFile, get_Folder, 5),
        SLOT(IqeFile, get_FileName, 6),
        SLOT(IqeFile, get_Extension, 7),
        SLOT(IqeFile, get_OptionA, 8),
        SLOT(IqeFile, get_ReservedText, 9),
        SLOT(IqeFile, get_Properties, 10),
        SLOT(IqeFile, get_Selected, 11),
        SLOT(IqeFile, put_Selected, 12),
        SLOT(IqeFile, get_Tag, 13),
        SLOT(IqeFile, put_Tag, 14),
        SLOT(IKRYFile, GetTypeInfoCount, 3),
        SLOT(IKRYFile, Invoke, 6),
        SLOT(IKRYFile, Import, 7),
        SLOT(IKRYFile, putref_Target, 8),
        SLOT(IKRYFile, putref_Progress, 9),
        SLOT(IqePublisher, get_Language, 3),
        SLOT(IqePublisher, put_Language, 4),
        SLOT(IqePublisher, get_Name, 5),
        SLOT(IqePublisher, get_Version, 6),
        SLOT(IqePublisher, get_Note, 7),
        SLOT(IqePublisher, put_Note, 8),
        SLOT(IqePublisher, get_Progress, 9),
        SLOT(IqePublisher, put_Progress, 10),
        SLOT(IqePublisher, get_ReservedValueA, 11),
        SLOT(IqePublisher, get_ReservedValueB, 12),
        SLOT(IqePublisher, get_Properties, 13),
        SLOT(IqePublisher, get_TargetFolder, 14),
        SLOT(IqePublisher, put_TargetFolder, 15),
        SLOT(IqePublisher, get_ReservedText, 16),
        SLOT(IqePublisher, Publish, 17),
        SLOT(IqePublisher, PublishAll, 18),
        SLOT(IqePublisher, PublishExtended, 19),
        SLOT(IqePublisher, ReservedCallA, 20),
        SLOT(IqePublisher, ReservedCallB, 21),
        SLOT(IqePublisher, ReservedCallC, 22),
        SLOT(IqePublisher, ReservedCallD, 23),
        SLOT(IqeQELDDescription, get_Kind, 3),
        SLOT(IqeQELDDescription, get_ProgID, 4),
        SLOT(IqeQELDDescription, get_Name, 5),
        SLOT(IqeQELDDescription, get_Description, 6),
        SLOT(IqeQELDDescription, get_Code, 7),
        SLOT(IqeQELDDescription2, get_Kind, 3),
        SLOT(IqeQELDDescription2, get_Code, 7),
        SLOT(IqeQELDDescription2, get_IsPublisher, 8),
        SLOT(IqeQELDDescription2, get_IsDriver, 9),
        SLOT(IqeQELDDescriptions, get_ProgID, 3),
        SLOT(IqeQELDDescriptions, get_Language, 4),
        SLOT(IqeQELDDescriptions, put_Language, 5),
        SLOT(IqeQELDDescriptions, get_Name, 6),
        SLOT(IqeQELDDescriptions, get_ReservedValue, 7),
        SLOT(IqeQELDDescriptions, get_Version, 8),
        SLOT(IqeQELDDescriptions, get_OptionA, 9),
        SLOT(IqeQELDDescriptions, IsOptionA, 10),
        SLOT(IqeQELDDescriptions, get_OptionB, 11),
        SLOT(IqeQELDDescriptions, IsOptionB, 12),
        SLOT(IqeQELDDescriptions, get_OptionC, 13),
        SLOT(IqeQELDDescriptions, IsOptionCFor, 14),
        SLOT(IqeQELDDescriptions, CreateDriver, 15),
        SLOT(IqeQELDDescriptions, get_Item, 16),
        SLOT(IqeQELDDescriptions, get__NewEnum, 17),
        SLOT(IqeQELDDescriptions, get_Count, 18),
        SLOT(IqeQELDDescriptions2, get_ProgID, 3),
        SLOT(IqeQELDDescriptions2, get_Language, 4),
        SLOT(IqeQELDDescriptions2, put_Language, 5),
        SLOT(IqeQELDDescriptions2, get_Name, 6),
        SLOT(IqeQELDDescriptions2, get_ReservedValue, 7),
        SLOT(IqeQELDDescriptions2, get_Version, 8),
        SLOT(IqeQELDDescriptions2, get_OptionA, 9),
        SLOT(IqeQELDDescriptions2, IsOptionA, 10),
        SLOT(IqeQELDDescriptions2, get_OptionB, 11),
        SLOT(IqeQELDDescriptions2, IsOptionB, 12),
        SLOT(IqeQELDDescriptions2, get_OptionC, 13),
        SLOT(IqeQELDDescriptions2, IsOptionCFor, 14),
        SLOT(IqeQELDDescriptions2, CreateDriver, 15),
        SLOT(IqeQELDDescriptions2, CreatePublisher, 16),
        SLOT(IqeQELDDescriptions2, get_Item2, 17),
        SLOT(IqeQELDDescriptions2, get__NewEnum, 18),
        SLOT(IqeQELDDescriptions2, get_Count, 19),
    };
    // EXPECT_EQ lets the loop go on after a mismatch, so one run reports each wrong row. An extra
    // entry just ahead of get_Parent in IqeNode would read 18 against 17, and put_Parent 19
    // against 18, so start from the first row reported for an interface.
    for (const SlotRow& row : rows)
        EXPECT_EQ(row.slot, row.expected) << row.interfaceName << "::" << row.method;
}

}  // namespace
