// The order of the known-types list: device entries first, then categories in natural
// order, each category by name; whatever sort method is asked, in both directions.
#include <gtest/gtest.h>

#include "support/JuceTestPrinters.h"

#include "app/KnownPluginSorter.h"

namespace quarniva
{
namespace
{

// Only the name, category and manufacturer vary between calls, so these are the only fields an
// order could depend on. The name also fills the descriptive name and the identifier suffix. One
// number serves as both ids, and the format is always "Internal".
juce::PluginDescription makeType (const juce::String& name, const juce::String& category, int uid,
                                  const juce::String& manufacturer = "Maker")
{
    juce::PluginDescription d;
    d.name = name;
    d.descriptiveName = name;
    d.category = category;
    d.manufacturerName = manufacturer;
    d.pluginFormatName = "Internal";
    d.fileOrIdentifier = "test:" + name;
    d.uniqueId = uid;
    d.deprecatedUid = uid;
    return d;
}

// Copies the categories in list order, so a single EXPECT_EQ checks the whole order at once.
juce::StringArray categoriesOf (const juce::KnownPluginList& list)
{
    juce::StringArray result;

    for (const auto& type : list.getTypes())
        result.add (type.category);

    return result;
}

// Copies the names in list order, the same way categoriesOf copies categories.
juce::StringArray namesOf (const juce::KnownPluginList& list)
{
    juce::StringArray result;

    for (const auto& type : list.getTypes())
        result.add (type.name);

    return result;
}

// Counts the change messages a list sends, once they have been delivered.
struct ChangeCounter final : public juce::ChangeListener
{
    // Registers in the constructor and unregisters in the destructor, so the counter is never left
    // registered after it is gone. The list it refers to must outlive it.
    explicit ChangeCounter (juce::KnownPluginList& l) : list (l)   { list.addChangeListener (this); }
    ~ChangeCounter() override                                     { list.removeChangeListener (this); }

    void changeListenerCallback (juce::ChangeBroadcaster*) override   { ++count; }

    // A ChangeBroadcaster delivers its messages asynchronously on the message thread. The count is
    // read only after the dispatch loop has run for 50 ms, so messages still queued are included.
    int deliveredCount()
    {
        juce::MessageManager::getInstance()->runDispatchLoopUntil (50);
        return count;
    }

    juce::KnownPluginList& list;
    int count = 0;
};

// With types {a, b, c}, the loop adds c, then b, then a, which leaves the list as a, b, c.
void fill (juce::KnownPluginList& list, const juce::Array<juce::PluginDescription>& types)
{
    // addType puts each new type at the front, so add them last first.
    for (int i = types.size(); --i >= 0;)
        list.addType (types.getReference (i));
}

// Each rule below is checked under every one of these seven methods.
const juce::Array<juce::KnownPluginList::SortMethod> allMethods {
    juce::KnownPluginList::defaultOrder,          juce::KnownPluginList::sortAlphabetically,
    juce::KnownPluginList::sortByCategory,        juce::KnownPluginList::sortByManufacturer,
    juce::KnownPluginList::sortByFormat,          juce::KnownPluginList::sortByFileSystemLocation,
    juce::KnownPluginList::sortByInfoUpdateTime
};

TEST (KnownPluginSorter, DeviceCategoriesFirstThenNaturalOrderWhateverTheMethod)
{
    // The two device categories come first, input before output, and the other three follow in
    // natural order. Descending is expected to be the exact reverse, so the device entries end up
    // last.
    const juce::StringArray forwards { "MIDI Input", "MIDI Output", "Effect", "MIDI Generator", "MIDI Transformer" };
    juce::StringArray backwards (forwards);
    std::reverse (backwards.begin(), backwards.end());

    for (auto method : allMethods)
    {
        for (bool ascending : { true, false })
        {
            // Labels a failure with the method's integer value and the direction, since the loops
            // run 14 combinations.
            SCOPED_TRACE ("method " + juce::String ((int) method) + (ascending ? " forwards" : " backwards"));

            juce::KnownPluginList list;
            // Manufacturers and formats that would give other orders if they were used.
            fill (list, { makeType ("a", "MIDI Output", 1, "Zed"), makeType ("b", "Effect", 2, "Acme"),
                          makeType ("c", "MIDI Input", 3, "Moog"), makeType ("d", "MIDI Transformer", 4, "Bob"),
                          makeType ("e", "MIDI Generator", 5, "Aardvark") });

            KnownPluginSorter::sort (list, method, ascending);
            EXPECT_EQ (categoriesOf (list), ascending ? forwards : backwards);
        }
    }
}

TEST (KnownPluginSorter, NamesEndingInTwoComeBeforeTenWhateverTheirCase)
{
    struct Case { const char* two; const char* ten; };

    // The mixed-case pairs show that case is ignored. "Arp2"/"arp10" shows that digits compare as
    // numbers even without a space, because a plain character comparison would put "10" first ('1'
    // < '2').
    for (auto c : { Case { "Synth 2", "Synth 10" }, Case { "synth 2", "SYNTH 10" },
                    Case { "SYNTH 2", "synth 10" }, Case { "Arp2", "arp10" } })
    {
        SCOPED_TRACE (juce::String (c.two) + " / " + c.ten);

        juce::KnownPluginList list;
        // The "ten" name is filled first, so the ascending check only passes if the entries are
        // reordered.
        fill (list, { makeType (c.ten, "Instrument", 1), makeType (c.two, "Instrument", 2) });

        KnownPluginSorter::sort (list, juce::KnownPluginList::sortAlphabetically, true);
        EXPECT_EQ (namesOf (list), juce::StringArray (c.two, c.ten));

        // Descending over the same list must give the exact reverse.
        KnownPluginSorter::sort (list, juce::KnownPluginList::sortAlphabetically, false);
        EXPECT_EQ (namesOf (list), juce::StringArray (c.ten, c.two));
    }
}

TEST (KnownPluginSorter, EntriesOfACategoryGoByNameAndCategoriesCompareWithoutCase)
{
    juce::KnownPluginList list;
    // The two output entries are filled B before A, so ordering by name inside a category is
    // visible. "Analyzer" checks natural order among the non-device categories.
    fill (list, { makeType ("Zeta", "effect", 1), makeType ("Out B", "MIDI Output", 2),
                  makeType ("Alpha", "Effect", 3), makeType ("In", "MIDI Input", 4),
                  makeType ("Out A", "MIDI Output", 5), makeType ("Mid", "Analyzer", 6) });

    KnownPluginSorter::sort (list, juce::KnownPluginList::sortByCategory, true);

    // "effect" and "Effect" differ, but compare equal naturally: their names decide.
    EXPECT_EQ (namesOf (list), juce::StringArray ({ "In", "Out A", "Out B", "Mid", "Alpha", "Zeta" }));
}

// The list is filled b, a, in. A category sort must move "in" to the front and put a before b.
TEST (KnownPluginSorter, NotifiesOnlyWhenTheOrderChanges)
{
    juce::KnownPluginList list;
    fill (list, { makeType ("b", "Effect", 1), makeType ("a", "Effect", 2), makeType ("in", "MIDI Input", 3) });

    ChangeCounter counter (list);

    // The sort returns true because the order changed, and exactly one change message follows.
    EXPECT_TRUE (KnownPluginSorter::sort (list, juce::KnownPluginList::sortByCategory, true));
    EXPECT_EQ (counter.deliveredCount(), 1);
    EXPECT_EQ (namesOf (list), juce::StringArray ({ "in", "a", "b" }));

    // Another method gives the same order here, so the sort returns false and no second message
    // arrives.
    EXPECT_FALSE (KnownPluginSorter::sort (list, juce::KnownPluginList::sortByManufacturer, true));
    EXPECT_EQ (counter.deliveredCount(), 1);
}

TEST (KnownPluginSorter, EqualEntriesKeepTheirPlaceInBothDirections)
{
    // The two entries share name and category and differ only in uid and format, so no ordering
    // key separates them.
    auto first = makeType ("Same", "Effect", 1);
    auto second = makeType ("Same", "Effect", 2);
    second.pluginFormatName = "LV2";

    juce::KnownPluginList list;
    fill (list, { first, second, makeType ("In", "MIDI Input", 3) });

    // A descending sort that reversed everything would put second before first. The expectation is
    // that they keep their fill order, while the device entry "In" moves last.
    KnownPluginSorter::sort (list, juce::KnownPluginList::defaultOrder, false);
    auto types = list.getTypes();
    ASSERT_EQ (types.size(), 3);
    // isDuplicateOf is used because the names are equal and cannot tell the two entries apart.
    EXPECT_TRUE (types[0].isDuplicateOf (first));
    EXPECT_TRUE (types[1].isDuplicateOf (second));
    EXPECT_EQ (types[2].name, "In");
}

// Adding is the framework's: a known type keeps its place quietly, a new one goes on top.
TEST (KnownPluginList, AddingAKnownTypeKeepsItsPlaceAndANewOneGoesOnTop)
{
    juce::KnownPluginList list;
    fill (list, { makeType ("In", "MIDI Input", 1), makeType ("Fx", "Effect", 2) });
    ChangeCounter counter (list);

    // Same name, format, identifier and uid as the existing "Fx", so the list treats it as known;
    // only the version differs.
    auto updated = makeType ("Fx", "Effect", 2);
    updated.version = "2.0";
    // addType returns false for a known type. The entry is updated in place at index 1, with the
    // new version, and no change message is sent.
    EXPECT_FALSE (list.addType (updated));
    EXPECT_EQ (namesOf (list), juce::StringArray ({ "In", "Fx" }));
    EXPECT_EQ (list.getTypes()[1].version, "2.0");
    EXPECT_EQ (counter.deliveredCount(), 0);

    // A new type makes addType return true, lands at index 0 and sends one change message.
    EXPECT_TRUE (list.addType (makeType ("New", "Effect", 3)));
    EXPECT_EQ (namesOf (list), juce::StringArray ({ "New", "In", "Fx" }));
    EXPECT_EQ (counter.deliveredCount(), 1);
}

} // namespace
} // namespace quarniva
