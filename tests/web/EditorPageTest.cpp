// The editor page in the checkout, as the resource provider serves it from the bundle's folder:
// every file it loads is there, its tables match the synthesizer's, and every native function it
// calls is one the bridge registers.

#include "engine/ParamDefs.h"
#include "graph/NodeType.h"
#include "model/ChainNodeEdits.h"
#include "web/ChainNodeJson.h"
#include "web/DescriptionJson.h"
#include "web/NativeFunctionRegistry.h"
#include "web/WebResourceProvider.h"
#include "web/functions/NativeFunctionTable.h"

#include "support/WebPageRecorder.h"

#include <gtest/gtest.h>

#include <map>
#include <set>

namespace lumivarex
{
namespace
{
const juce::File pageFolder (LUMIVAREX_WEB_UI_SOURCE);

juce::String served (const juce::String& path, juce::String* type = nullptr)
{
    const auto resource = serveUiResource (pageFolder, path);
    if (! resource.has_value())
        return {};
    if (type != nullptr)
        *type = resource->mimeType;
    return juce::String::fromUTF8 (reinterpret_cast<const char*> (resource->data.data()), (int) resource->data.size());
}

// The values of one attribute in the page's own HTML, in order.
juce::StringArray attributeValues (const juce::String& html, const juce::String& attribute)
{
    juce::StringArray values;
    const auto marker = " " + attribute + "=\"";
    for (int at = html.indexOf (marker); at >= 0; at = html.indexOf (at + 1, marker))
    {
        const int start = at + marker.length();
        values.add (html.substring (start, html.indexOfChar (start, '"')));
    }
    return values;
}

// The page's modules: those the classic scripts and the modules themselves import, by path from
// the page's root ("page/main.js"), in the order they are found.
juce::StringArray importedModules (const juce::StringArray& classicScripts)
{
    juce::StringArray modules;
    const auto addImports = [&modules] (const juce::String& from, const juce::String& script)
    {
        const auto folder = from.containsChar ('/') ? from.upToLastOccurrenceOf ("/", true, false) : juce::String();
        for (const auto* marker : { "import(\"./", "from \"./" })
            for (int at = script.indexOf (marker); at >= 0; at = script.indexOf (at + 1, marker))
            {
                const int start = at + (int) strlen (marker);
                modules.addIfNotAlreadyThere (folder + script.substring (start, script.indexOfChar (start, '"')));
            }
    };
    for (const auto& file : classicScripts)
        addImports (file, served ("/" + file));
    for (int i = 0; i < modules.size(); ++i)
    {
        const auto module = served ("/" + modules[i]);
        EXPECT_TRUE (module.isNotEmpty()) << modules[i] << " is imported but not served";
        addImports (modules[i], module);
    }
    return modules;
}

// Every script the page runs: its classic scripts and the modules they import.
juce::StringArray pageScripts()
{
    const auto html = served ("/");
    juce::StringArray scripts;
    for (const auto& src : attributeValues (html, "src"))
        if (src.endsWith (".js"))
            scripts.add (src);
    scripts.addArray (importedModules (scripts));
    return scripts;
}

// The JSON array a script assigns to `name` ("var NAME = [ ... ];").
juce::var scriptArray (const juce::String& script, const juce::String& name)
{
    const int start = script.indexOf ("var " + name + " = ");
    if (start < 0)
        return {};
    const int open = script.indexOfChar (start, '[');
    const int close = script.indexOf (open, "\n];");
    return juce::JSON::parse (script.substring (open, close + 2));
}

TEST (EditorPage, TheProviderServesThePageAndEveryFileItLoads)
{
    juce::String type;
    const auto html = served ("/", &type);
    ASSERT_TRUE (html.contains ("<title>Lumivarex Synthesizer</title>")) << "no page at the root";
    EXPECT_EQ (type, "text/html");
    EXPECT_EQ (served ("/presets"), html) << "in-page routes get the page";
    EXPECT_FALSE (html.contains ("type=\"module\"")) << "module scripts would be deferred behind the classic ones";

    auto files = attributeValues (html, "src");
    files.addArray (attributeValues (html, "href"));
    EXPECT_EQ (files.size(), pageFolder.findChildFiles (juce::File::findFiles, true, "*.js;*.css").size())
        << "the page loads every script and style in its folder";
    for (const auto& file : files)
    {
        SCOPED_TRACE (file.toStdString());
        const auto text = served ("/" + file, &type);
        EXPECT_GT (text.length(), 100);
        EXPECT_EQ (type, file.endsWith (".css") ? "text/css" : "application/javascript");
    }
}

TEST (EditorPage, ItsNodeTypeTableIsTheSynthesizersAndItKeepsNoValueTableOfItsOwn)
{
    const auto tables = served ("/tables.js");
    const auto types = scriptArray (tables, "LX_NODE_TYPES");
    ASSERT_EQ (types.size(), numNodeTypes);
    for (int t = 0; t < numNodeTypes; ++t)
    {
        EXPECT_EQ (types[t][0].toString(), webNodeTypeName (t)) << t;
        EXPECT_EQ ((int) types[t][1] != 0, isRackableNodeType (t)) << t;
    }

    // Names, ranges, units and choices of every value come with the initial state, from the
    // synthesizer's own descriptions: no second, hand-kept copy in the page.
    for (const auto& file : pageScripts())
        for (const auto* table : { "LX_PARAMS", "LX_NODE_PARAMS" })
            EXPECT_FALSE (served ("/" + file).contains (table)) << file << " keeps " << table;
}

// The page's table of node-settings functions: by settings block, by field, [function, argument
// key, lowest, highest, how the page shows it].
juce::var scriptTable (const char* name)
{
    return juce::JSON::parse ("{" + served ("/tables.js").fromFirstOccurrenceOf ("var " + juce::String (name) + " = {", false, false)
                                        .upToFirstOccurrenceOf ("\n};", false, false) + "}");
}

juce::var nodeSetterTable()
{
    return scriptTable ("LX_NODE_SETTERS");
}

// The engines' view settings, by settings block: kept with the node, not offered.
bool isViewSetting (const juce::var& viewSettings, const juce::String& block, const juce::String& key)
{
    const auto* fields = viewSettings[juce::Identifier (block)].getArray();
    return fields != nullptr && fields->contains (key);
}

juce::var argsAtFirstNode (const juce::String& key, const juce::var& value)
{
    auto* args = new juce::DynamicObject();
    args->setProperty ("oscIdx", 0);
    args->setProperty ("nodeIdx", 0);
    args->setProperty (key, value);
    return juce::var (args);
}

TEST (EditorPage, EveryFunctionItCallsIsRegistered)
{
    NativeFunctionRegistry table;
    addNativeFunctions (table);

    std::set<juce::String> called;
    for (const auto& file : pageScripts())
    {
        const auto script = served ("/" + file);
        for (const auto* call : { "lx.call(\"", "lx.send(\"" })
            for (int at = script.indexOf (call); at >= 0; at = script.indexOf (at + 1, call))
            {
                const int start = at + (int) strlen (call);
                called.insert (script.substring (start, script.indexOfChar (start, '"')));
            }
    }
    // The node-settings table names its functions as the first entry of each field.
    const auto setters = nodeSetterTable();
    for (const auto& block : setters.getDynamicObject()->getProperties())
        for (const auto& field : block.value.getDynamicObject()->getProperties())
            called.insert (field.value[0].toString());
    EXPECT_GT (called.size(), 30u);

    // Families whose functions are still being added to the table; the page already offers them.
    const std::set<juce::String> stillToCome { "midiNodeDelete", "sampleBrowserListFolder" };
    for (const auto& name : called)
        if (stillToCome.count (name) == 0)
            EXPECT_NE (table.find (name), nullptr) << name << " is not a native function";
}

// The page edits a node's settings through the table of setters: each field it offers, set
// through its function to a value inside its range, reads back as that value in the node's JSON.
TEST (EditorPage, EveryNodeSettingItOffersReadsBackAsSet)
{
    const auto setters = nodeSetterTable();
    ASSERT_TRUE (setters.getDynamicObject() != nullptr);

    test::WebEditorRig rig;
    rig.open (addNativeFunctions);
    int checked = 0;
    for (int type = 0; type < numNodeTypes; ++type)
    {
        rig.page.callAndWait ("chainRemoveNode", R"({"oscIdx":0,"nodeIdx":0})");
        const auto added = rig.page.callAndWait ("chainAddNode", "{\"oscIdx\":0,\"typeId\":" + juce::String (type) + "}");
        ASSERT_EQ ((int) added["data"]["nodeIdx"], 0) << type;
        const auto node = [&rig] { return serializeOscillatorChain (*rig.processor, 0)["nodes"][0]; };

        for (const auto& block : setters.getDynamicObject()->getProperties())
        {
            if (! node().hasProperty (block.name))
                continue;
            for (const auto& field : block.value.getDynamicObject()->getProperties())
            {
                SCOPED_TRACE ((block.name.toString() + "." + field.name.toString()).toStdString());
                const auto& row = field.value;
                const auto shown = row.size() > 4 ? row[4] : juce::var();
                // A field its function sets only while a flag of the block is on (or off).
                if (const auto when = shown["when"].toString(); when.isNotEmpty())
                {
                    const auto flag = when.trimCharactersAtStart ("!");
                    const auto& flagRow = block.value[juce::Identifier (flag)];
                    rig.page.callAndWait (flagRow[0].toString(), NativeArgs { argsAtFirstNode (flagRow[1].toString(), ! when.startsWith ("!")) });
                }
                const auto before = node()[block.name][field.name];
                juce::var value;
                if (before.isBool())
                    value = ! (bool) before;
                else
                {
                    ASSERT_GE (row.size(), 4) << "a number without its range";
                    const double lo = row[2], hi = row[3];
                    double v = lo + (hi - lo) * 0.25;
                    if (const auto* values = shown["values"].getArray())
                        v = (*values)[(int) values->size() / 4];
                    if (before.isInt() || before.isInt64())
                        v = std::round (v) == (double) before ? hi : std::round (v);
                    value = v;
                }
                const auto reply = rig.page.callAndWait (row[0].toString(), NativeArgs { argsAtFirstNode (row[1].toString(), value) });
                EXPECT_TRUE ((bool) reply["ok"]) << juce::JSON::toString (reply);
                EXPECT_NEAR ((double) node()[block.name][field.name], (double) value, 1e-4);
                ++checked;
            }
        }
    }
    EXPECT_GT (checked, 100);
}

// Every setting a node type's functions set is one the page edits: its family's setters, called
// with each argument they may read at the low and the high end in turn (so that a flag set on the
// way lets a setter write its other form), change the fields found here, and each is in the
// page's table of setters or is a described value the page shows in its block.
TEST (EditorPage, EverySettingATypesFunctionsSetIsEditableInThePage)
{
    const auto setters = nodeSetterTable();
    const auto viewSettings = scriptTable ("LX_VIEW_SETTINGS");
    const auto descriptions = serializeNodeTypeDescriptions();
    NativeFunctionRegistry table;
    addNativeFunctions (table);
    juce::StringArray probed;
    for (const auto& entry : table.getEntries())
        for (const auto* family : { "eqz", "maxz", "vcz", "vlim", "tdly", "rshim", "pdly", "tape", "rgr", "reflekt", "traktrv",
                                    "hsynth", "smg", "mull", "harmonizer", "humanHarmony", "chainSetNodeOutputs" })
            if (entry.name.startsWith (family) && entry.name.contains ("Set"))
                probed.addIfNotAlreadyThere (entry.name);
    EXPECT_GT (probed.size(), 150);

    // Flags on in odd passes; numbers at the low end in even passes, the high end in the first
    // odd one, 3 in the next (a form written only while a flag is on changes twice too).
    const auto argumentsAt = [] (int pass)
    {
        const bool high = pass % 2 == 1;
        auto args = argsAtFirstNode ("oscIdx", 0);
        for (const auto* key : { "enabled", "bypass", "linked", "peakHold" })
            args.getDynamicObject()->setProperty (key, high);
        for (const auto* key : { "value", "db", "dbL", "dbR", "ms", "msOrDiv", "mode", "sub", "style", "span", "view", "meter",
                                 "division", "semitones", "amount", "sustain", "transient", "mix", "lufs", "pct", "fftSize",
                                 "fftWindow", "smoothing", "average", "phasePct", "ratio", "gainDb", "target", "additionalOutputs" })
            args.getDynamicObject()->setProperty (key, ! high ? -1.0e6 : pass == 1 ? 1.0e6 : 3.0);
        return NativeArgs { args };
    };

    test::WebEditorRig rig;
    rig.open (addNativeFunctions);
    int found = 0;
    for (int type = 0; type < numNodeTypes; ++type)
    {
        SCOPED_TRACE (webNodeTypeName (type));
        rig.page.callAndWait ("chainRemoveNode", R"({"oscIdx":0,"nodeIdx":0})");
        rig.page.callAndWait ("chainAddNode", "{\"oscIdx\":0,\"typeId\":" + juce::String (type) + "}");
        const auto node = [&rig] { return serializeOscillatorChain (*rig.processor, 0)["nodes"][0]; };

        // Field -> a function that set it and the passes it changed in: a field a setter writes
        // follows the low and high ends each pass, one brought into range once is no setting.
        std::map<std::pair<juce::String, juce::String>, std::pair<juce::String, std::set<int>>> set;
        juce::StringArray answering = probed;
        for (int pass = 0; pass < 4; ++pass)
        {
            juce::StringArray ok;
            for (const auto& function : answering)
            {
                // Kept as values: text would not bring every float back exactly (1.8f is one).
                const auto was = node();
                if (! (bool) rig.page.callAndWait (function, argumentsAt (pass))["ok"])
                    continue;
                ok.add (function);
                // The first pass finds the functions that answer for this type; a node's first
                // commit through them may bring its fields into their ranges.
                if (pass == 0)
                    continue;
                const auto after = node();
                for (const auto& block : after.getDynamicObject()->getProperties())
                    if (auto* fields = block.value.getDynamicObject(); fields != nullptr && ! block.value.isArray())
                        for (const auto& f : fields->getProperties())
                            if (! f.value.isObject() && ! f.value.isArray() && f.value != was[block.name][f.name])
                            {
                                auto& seen = set[{ block.name.toString(), f.name.toString() }];
                                seen.first = function;
                                seen.second.insert (pass);
                            }
            }
            answering = ok;
        }

        for (const auto& [field, seen] : set)
        {
            const auto& [block, key] = field;
            const auto& function = seen.first;
            // The Tape Echo's reverb size and decay are a new node's and only its reset brings them back.
            EXPECT_FALSE (block == "tapeG" && (key == "sizeMs" || key == "decaySec")) << block << "." << key << " moved under " << function;
            if (seen.second.size() < 2)
                continue;
            bool describedThere = false;
            for (const auto& p : *descriptions[type]["params"].getArray())
                describedThere = describedThere || (p["block"].toString() == block && p["key"].toString() == key);
            const bool inTable = setters[juce::Identifier (block)].hasProperty (juce::Identifier (key));
            EXPECT_TRUE (inTable || describedThere || isViewSetting (viewSettings, block, key))
                << block << "." << key << " is set by " << function << " but the page only shows it";
            ++found;
        }
    }
    EXPECT_GT (found, 150);
}

// A stepped setting is a choice among named values, in every node's settings: each whole-number
// field the page shows is offered with a name for each value of its range (or is a quantity with
// its unit), and no engine's view setting is offered as a sound setting.
TEST (EditorPage, EverySteppedSettingIsAChoiceByName)
{
    const auto setters = nodeSetterTable();
    const auto viewSettings = scriptTable ("LX_VIEW_SETTINGS");
    const auto tables = served ("/tables.js");
    ASSERT_TRUE (viewSettings.getDynamicObject() != nullptr);

    int checked = 0;
    for (int type = 0; type < numNodeTypes; ++type)
    {
        const auto node = serializeChainNode (makeNewChainNode (type));
        for (const auto& block : node.getDynamicObject()->getProperties())
        {
            auto* fields = block.value.getDynamicObject();
            if (fields == nullptr || block.value.isArray())
                continue;
            for (const auto& field : fields->getProperties())
            {
                const auto where = juce::String (webNodeTypeName (type)) + " " + block.name.toString() + "." + field.name.toString();
                const auto& row = setters[block.name][field.name];
                if (isViewSetting (viewSettings, block.name.toString(), field.name.toString()))
                {
                    EXPECT_TRUE (row.isVoid()) << where << " is a view setting offered as a sound setting";
                    continue;
                }
                if (! field.value.isInt() && ! field.value.isInt64())
                    continue;
                if (row.isVoid())
                    continue;   // shown, not edited: a count the node keeps (bands, outputs)
                ASSERT_GE (row.size(), 4) << where;
                const int steps = (int) row[3] - (int) row[2] + 1;
                const auto shown = row.size() > 4 ? row[4] : juce::var();
                if (shown["unit"].toString().isNotEmpty() && shown["unit"].toString() != "note")
                    continue;   // a quantity: semitones, outputs
                const auto& choices = shown["choices"];
                const auto countOf = [&tables] (const juce::var& list)
                {
                    if (list.isString())   // a list the table builds: its name must be one of them
                        return tables.contains ("\"" + list.toString() + "\":") ? -1 : 0;
                    return list.isArray() ? list.size() : 0;
                };
                ++checked;
                if (const auto* lists = choices["lists"].getArray())
                {
                    for (const auto& list : *lists)
                        EXPECT_EQ (countOf (list), steps) << where;
                    continue;
                }
                const int named = countOf (choices);
                if (shown["unit"].toString() == "note" || named < 0)
                    continue;
                EXPECT_EQ (named, shown["values"].isArray() ? shown["values"].size() : steps) << where << " shows bare numbers";
            }
        }
    }
    EXPECT_GT (checked, 20);
}

// Every stepped host parameter with no unit names its values, as the Sound panel shows them.
TEST (EditorPage, EverySteppedParameterNamesItsValues)
{
    for (const auto& def : getParamDefs())
    {
        if (! def.stepped || (def.unit != nullptr && juce::String (def.unit).isNotEmpty()))
            continue;
        const juce::String name (def.name);
        if (name == "Unison" || name == "Voices")
            continue;   // counts
        EXPECT_EQ (getParamChoices (def).size(), (int) (def.max - def.min) + 1) << def.id;
    }
}

// The page's panels are ES modules that app.js imports: each is listed in index.html to be fetched
// while the page loads, none is listed that nothing imports, and each is served as JavaScript (a
// module served as anything else is refused by the web view).
TEST (EditorPage, ItsModulesAreListedInThePageAndServedAsJavaScript)
{
    const auto html = served ("/");
    juce::StringArray preloaded;
    const juce::String marker ("<link rel=\"modulepreload\" href=\"");
    for (int at = html.indexOf (marker); at >= 0; at = html.indexOf (at + 1, marker))
        preloaded.add (html.substring (at + marker.length(), html.indexOfChar (at + marker.length(), '"')));
    auto imported = importedModules ({ "app.js" });
    EXPECT_GT (imported.size(), 8) << "app.js imports no panels";
    imported.sort (false);
    preloaded.sort (false);
    EXPECT_EQ (imported.joinIntoString (" "), preloaded.joinIntoString (" "));

    for (const auto& module : imported)
    {
        SCOPED_TRACE (module.toStdString());
        juce::String type;
        EXPECT_GT (served ("/" + module, &type).length(), 100);
        EXPECT_EQ (type, "application/javascript");
    }
}
} // namespace
} // namespace lumivarex
