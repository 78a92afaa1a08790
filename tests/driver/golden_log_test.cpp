// One whole import of a two-job medium written with the datalog writer: the call log
// of the first task, in full, against a golden copy kept here.

#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "driver/task_import.h"
#include "driver/time_zone.h"
#include "tests/driver/driver_fixture.h"

namespace {

using namespace drvtest;

// {TZ} stands for the module's time-zone offset, {Tn} for the record time of the row
// at n ms of the medium's base time.
constexpr const char* kGolden = R"(IqeTaskList#1.get__NewEnum() -> IEnumVARIANT#1
IEnumVARIANT#1.Next(1) -> S_OK [IqeFile#1]
IEnumVARIANT#1.Next(1) -> S_OK [IqeFile#2]
IEnumVARIANT#1.Next(1) -> S_FALSE []
IEnumVARIANT#1.Reset()
IqeProgress#1.Begin(2, 0, 100)
IEnumVARIANT#1.Next(1) -> S_OK [IqeFile#1]
uvkUOMEngine.uvkUOMFactory.CreateInstance() -> IuvkUOMFactory#1
IuvkUOMFactory#1.CreateQuantity(33, 0) -> IuvkQuantity#1
IuvkUOMFactory#1.CreateQuantity(33, 0) -> IuvkQuantity#2
IuvkUOMFactory#1.CreateQuantity(513, 0) -> IuvkQuantity#3
IuvkUOMFactory#1.CreateQuantity(277, 0) -> IuvkQuantity#4
IqeTaskTypeList#1.AddTaskType("plowing", "plowing", "") -> TaskType#1
IqeImportTarget#1.AddMachine("Tractor", "Tractor", "", -1, 0, 0, 0, 0, 0, 0) -> IqeMachine#1
IqeImportTarget#1.AddMachine("SensorMachine0", "Tractor", "SensorMachine0", -1, 0, 0, 0, 0, 0, 0) -> IqeMachine#2
IqeMachine#2.put_Type("SensorMachine")
IuvkUOMFactory#1.CreateUnit(33, 0) -> Unit#1
IqeImportTarget#1.AddMachineElement(IqeMachine#2, "/Machine", "", "", Unit#1, 0, 4.5, 0, 0, 4, 4) -> IqeElement#1
IuvkQuantity#1.put_Value(4.5)
IuvkQuantity#4.put_Value(1)
IuvkUOMFactory#1.CreateQuantity(0, 0) -> IuvkQuantity#5
IqeImportTarget#1.AddChannel(IqeElement#1, "/Speed", "Speed", "Speed", "Speed", IuvkQuantity#5, 0, -1, 0, 0) -> IqeChannel#1
IuvkUOMFactory#1.CreateQuantity(35, 309) -> IuvkQuantity#6
IqeImportTarget#1.AddChannel(IqeElement#1, "/Rate", "Rate", "Rate", "Rate", IuvkQuantity#6, 0, -1, 0, 0) -> IqeChannel#2
IqeImportTarget#1.AddNode("Hill Farm", "Hill Farm") -> IqeNode#1
IqeNode#1.put_Level(128)
IqeImportTarget#1.AddNode("North", "North") -> IqeNode#2
IqeNode#2.put_Level(64)
IqeNode#2.put_Parent(IqeNode#1)
IqeImportTarget#1.SetReference("SerialNumber", "Tractor") -> TRUE
IqeImportTarget#1.SetReference("Farm", "Hill Farm") -> TRUE
IqeImportTarget#1.SetReference("Field", "North") -> TRUE
IqeImportTarget#1.SetReference("Commodity", "") -> TRUE
IqeImportTarget#1.SetReference("Task", "plowing") -> TRUE
IqeImportTarget#1.AddTask("T17_0042_Plough", 0, IqeNode#2, "plowing") -> IqeTask#1
IqeTask#1.AddMachine(IqeMachine#1, 0, "", -1) -> TaskMachine#1
IqeTask#1.AddMachine(IqeMachine#2, 0, "", -1) -> TaskMachine#2
IqeTask#1.get_Data() -> IqeTaskData#1
IqeTaskData#1.put_Name("Plough")
IqeTaskData#1.get_Channels() -> IqeChannelMap#1
IqeChannelMap#1.get_Item("SensorMachine0/Speed") -> IqeChannel#1
IqeChannelMap#1.get_Item("SensorMachine0/Rate") -> IqeChannel#2
IqeChannelMap#1.get_Item("SensorMachine0/latitude") -> null
IqeChannelMap#1.get_Item("SensorMachine0/longitude") -> null
IqeTaskData#1.get_Properties() -> IqeProperties#3
IqeProperties#3.Add("MachineSerial", "", "Tractor") -> Property#15
IqeProperties#3.Add("TachHours", "", "0") -> Property#16
IqeImportTarget#1.AddOperator("Miller", "Miller", "") -> Operator#1
IqeTask#1.AddOperator(Operator#1, 0) -> TaskOperator#1
IqeProperties#3.Add("Fuel", "", "12.000000") -> Property#17
IqeTaskData#1.get_Timing() -> IqeTiming#1
IqeTiming#1.put_TimeZone({TZ})
IqeTaskData#1.get_Timing() -> IqeTiming#1
IqeTiming#1.AddTime(2011-03-13 07:06:41) -> TRUE
IqeTaskData#1.get_Timing() -> IqeTiming#1
IqeTiming#1.AddTime(2011-03-13 07:06:44) -> TRUE
IuvkQuantity#2.put_Value(1)
IuvkQuantity#3.put_Value(0)
IqeProgress#1.Step(0) -> TRUE
IqeProgress#1.Step(33) -> TRUE
IqeProgress#1.Step(66) -> TRUE
IuvkQuantity#4.put_Value(1.5)
IqeTask#1.AddRecord(11.25, 48.5, {T2500}, 1, 1, 1, IuvkQuantity#4, IuvkQuantity#2, IuvkQuantity#1, IuvkQuantity#3) -> TRUE
IqeChannel#1.get_Quantity() -> IuvkQuantity#5
IuvkQuantity#5.put_Value(14)
IqeChannel#2.get_Quantity() -> IuvkQuantity#6
IuvkQuantity#6.put_Value(30)
IqeTask#1.EndRecord() -> TRUE
IqeTaskData#1.get_Elements() -> IqeElementMap#1
IqeElementMap#1.get_Item("SensorMachine0/Machine") -> IqeElement#1
IuvkUOMFactory#1.CreateQuantity(66, 0) -> IuvkQuantity#7
IqeTaskData#1.get_Totals() -> IqeTotals#1
IqeTotals#1.get_WorkedArea() -> IuvkQuantity#8
IuvkQuantity#7.get_Unit() -> 66000
IuvkQuantity#8.put_Unit(66000)
IuvkQuantity#8.put_Value(25)
IqeTotals#1.get_Area() -> IuvkQuantity#9
IuvkQuantity#7.get_Unit() -> 66000
IuvkQuantity#9.put_Unit(66000)
IuvkQuantity#9.put_Value(25)
IqeElement#1.get_Totals() -> IqeTotals#2
IqeTotals#2.Add(IqeTotals#1) -> TRUE
IqeProgress#1.Step(100) -> TRUE
IqeProgress#1.Step(100) -> TRUE
IEnumVARIANT#1.Next(1) -> S_OK [IqeFile#2]
IEnumVARIANT#1.Next(1) -> S_FALSE []
IqeProgress#1.End()
)";

// Fills in the placeholders of the golden text from left to right. The name in "{T2500}" is T2500,
// and the digits after its first letter go through std::stoul as 2500 ms. A '{' in the text
// therefore needs a closing '}' and either the name TZ or one letter followed by a number;
// std::stoul throws when no digits follow the letter.
std::string Expand(std::string text) {
    for (std::size_t at = text.find('{'); at != std::string::npos; at = text.find('{', at)) {
        const std::size_t end = text.find('}', at);
        const std::string name = text.substr(at + 1, end - at - 1);
        // Both kinds of value depend on the time zone of the computer that runs the test, so
        // numbers written into the golden text would match in one zone and fail in another.
        std::string value = name == "TZ" ? rec::Render(timeZoneHours)
                                         : rec::Render(RecordTime(kBase, static_cast<std::uint32_t>(
                                                                             std::stoul(name.substr(1))),
                                                                  timeZoneHours));
        // For "{T2500}" the closing brace stands 6 characters after the opening one, so 7
        // characters are replaced and both braces go.
        text.replace(at, end - at + 1, value);
        // The search goes on behind the inserted value, which may be longer or shorter than its
        // placeholder and is not searched itself.
        at += value.size();
    }
    return text;
}

// Three rows of the first job give the steps 0, 33 and 66. The one AddRecord follows the third
// step, because that row lies 1.5 s after the first while the second comes too early for a record
// of its own.
TEST(GoldenLog, ImportOfTheFirstTaskOfATwoJobMedium) {
    rec::RecordingHost host;
    ConfigureDecoder(host);
    // The log goes into the same "media" folder that ReadMedium is given below; the two names,
    // Plough and Sow, make the two jobs.
    WriteTwoJobLog(host.Folder() / "media" / "0042.acf", u"Plough", u"Sow");

    CComRef<IqeQELD> driver;
    ASSERT_EQ(CreateKRYDriver(nullptr, KryIidOf<IqeQELD>(), driver.OutVoid()), S_OK);
    CComRef<rec::TaskView> view = host.NewTaskView();
    CComRef<rec::ImportTarget> target = host.NewImportTarget();
    CComRef<rec::Progress> progress = host.NewProgress();
    VARIANT_BOOL ok = VARIANT_FALSE;
    ASSERT_EQ(driver->ReadMedium(view.Get(), Text((host.Folder() / "media").u16string()), nullptr, &ok), S_OK);
    ASSERT_EQ(view->Tasks().Files().size(), 2u);
    // The files exist only after ReadMedium has filled the view, so the second job cannot be
    // deselected earlier. The enumerator still hands out both files in each of its two walks, but
    // a single AddTask follows.
    view->Tasks().Files()[1]->put_Selected(VARIANT_FALSE);
    // Drops the calls made while reading the medium, so the log starts with the import. The object
    // numbers run on regardless, which is why the first property set in the golden text is
    // IqeProperties#3 and its first entry Property#15. Another object created before this point
    // can shift those numbers.
    host.Log().Clear();

    ASSERT_EQ(driver->ImportTasks(target->Unknown(), &view->Tasks(), progress.Get(), &ok), S_OK);
    EXPECT_EQ(ok, VARIANT_TRUE);
    const std::string expected = Expand(kGolden);
    const std::string actual = host.Log().Text();
    // Line by line, so that a difference names its line.
    std::istringstream want(expected), got(actual);
    std::string a, b;
    int line = 0;
    while (true) {
        // Both streams are read in every round, even when one has already ended, to keep them on
        // the same line number. After a failed read the string holds no line of the text, so the
        // flags and not the strings tell whether a line was there.
        const bool moreWanted = static_cast<bool>(std::getline(want, a));
        const bool moreGot = static_cast<bool>(std::getline(got, b));
        ++line;
        // Ends the loop only when both texts run out together. If one is shorter, the comparison
        // below sees "<end>" against a real line and fails, so missing and surplus calls at the
        // end are both caught.
        if (!moreWanted && !moreGot) break;
        // Stops at the first difference, since one added or dropped call shifts all lines after
        // it. The whole actual log is printed with it, to compare against the golden text.
        ASSERT_EQ(moreGot ? b : "<end>", moreWanted ? a : "<end>") << "line " << line << " of\n" << actual;
    }
}

}  // namespace
