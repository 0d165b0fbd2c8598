// The plug-in as a host sees it: the built bundle loaded through JUCE's own VST3 hosting.
#include <gtest/gtest.h>
#include <juce_audio_processors/juce_audio_processors.h>

namespace
{
// Reads the bundle path from VORLA_VST3. When the variable is unset the path is empty, so nothing
// loads and the first test's isDirectory check prints the empty path.
juce::String bundlePath()
{
    const auto* path = std::getenv ("VORLA_VST3");
    return path != nullptr ? juce::String (path) : juce::String();
}

// Loads the bundle through JUCE's VST3 format at 48 kHz with 512-sample blocks. If the bundle
// lists anything other than exactly one type, or creation fails, instance stays null, and each
// test checks that with ASSERT_NE before using it. Members are destroyed in reverse order, so the
// instance goes before the format that made it.
struct LoadedPlugin
{
    juce::VST3PluginFormat format;
    juce::PluginDescription description;
    std::unique_ptr<juce::AudioPluginInstance> instance;

    LoadedPlugin()
    {
        juce::OwnedArray<juce::PluginDescription> found;
        format.findAllTypesForFile (found, bundlePath());
        if (found.size() != 1)
            return;

        description = *found[0];
        juce::String error;
        instance = format.createInstanceFromDescription (description, 48000.0, 512, error);
    }
};

// The host state that JUCE's VST3 hosting returns is XML in binary form, and the IComponent
// element holds the component's bytes as Base64; this decodes them. Unreadable XML or a missing
// element gives an empty block.
juce::MemoryBlock componentStateOf (juce::AudioPluginInstance& instance)
{
    juce::MemoryBlock hostState;
    instance.getStateInformation (hostState);
    auto xml = juce::AudioProcessor::getXmlFromBinary (hostState.getData(), (int) hostState.getSize());
    juce::MemoryBlock component;
    if (xml != nullptr)
        if (auto* child = xml->getChildByName ("IComponent"))
            component.fromBase64Encoding (child->getAllSubText());
    return component;
}

// True only when the block is at least size bytes long and begins with those bytes. Passing a
// string's length plus one also requires the zero that ends it.
bool startsWithBytes (const juce::MemoryBlock& block, const char* bytes, size_t size)
{
    return block.getSize() >= size && std::memcmp (block.getData(), bytes, size) == 0;
}
} // namespace

// Only scans the bundle, without creating an instance, and checks the description a host would
// show in its list.
TEST (Host, ListsOneEffectWithVorlasIdentity)
{
    ASSERT_TRUE (juce::File (bundlePath()).isDirectory()) << "VORLA_VST3 must name the built bundle: " << bundlePath();

    juce::VST3PluginFormat format;
    juce::OwnedArray<juce::PluginDescription> found;
    format.findAllTypesForFile (found, bundlePath());
    // Stops here if the bundle publishes no type or several, because the checks below read
    // found[0] alone.
    ASSERT_EQ (found.size(), 1);

    const auto& d = *found[0];
    EXPECT_EQ (d.name, "Vorla");
    EXPECT_EQ (d.manufacturerName, "Vorla");
    EXPECT_EQ (d.version, "0.1.0");
    EXPECT_EQ (d.category, "Fx|Fx Tools");
    EXPECT_EQ (d.pluginFormatName, "VST3");
    EXPECT_FALSE (d.isInstrument);
}

TEST (Host, BusesParametersAndMidi)
{
    LoadedPlugin plugin;
    ASSERT_NE (plugin.instance, nullptr);
    auto& p = *plugin.instance;

    // One stereo bus each way: two channels in and two out, no MIDI in either direction, single
    // precision only and no latency reported.
    EXPECT_EQ (p.getTotalNumInputChannels(), 2);
    EXPECT_EQ (p.getTotalNumOutputChannels(), 2);
    EXPECT_EQ (p.getBusCount (true), 1);
    EXPECT_EQ (p.getBusCount (false), 1);
    EXPECT_FALSE (p.acceptsMidi());
    EXPECT_FALSE (p.producesMidi());
    EXPECT_FALSE (p.supportsDoublePrecisionProcessing());
    EXPECT_EQ (p.getLatencySamples(), 0);

    // The only parameter is the wrapper's own bypass switch: no program list, nothing of ours.
    const auto params = p.getParameters();
    // Exactly one parameter; a second one would mean the plug-in exposes something beyond the
    // bypass switch.
    ASSERT_EQ (params.size(), 1);
    EXPECT_EQ (params[0]->getName (64), "Bypass");
    EXPECT_EQ (params[0]->getNumSteps(), 2);
    EXPECT_EQ (params[0]->getDefaultValue(), 0.0f);
    EXPECT_EQ (p.getBypassParameter(), params[0]);
}

TEST (Host, AudioComesOutSampleExactWithAndWithoutBypass)
{
    LoadedPlugin plugin;
    ASSERT_NE (plugin.instance, nullptr);
    auto& p = *plugin.instance;
    // Prepared with the same rate and block size the instance was created with.
    p.prepareToPlay (48000.0, 512);

    // The same check runs with bypass off (0) and on (1): in both cases the output must equal the
    // input exactly.
    for (const float bypass : { 0.0f, 1.0f })
    {
        p.getBypassParameter()->setValueNotifyingHost (bypass);

        for (int block = 0; block < 4; ++block)
        {
            juce::AudioBuffer<float> buffer (2, 512), original (2, 512);
            // Seeding with block + 1 gives each of the four blocks different but repeatable noise
            // in the range -1 to 1, so a failing block can be reproduced.
            juce::Random random (block + 1);
            for (int c = 0; c < 2; ++c)
                for (int i = 0; i < 512; ++i)
                    buffer.setSample (c, i, random.nextFloat() * 2.0f - 1.0f);
            original.makeCopyOf (buffer);

            juce::MidiBuffer midi;
            p.processBlock (buffer, midi);

            // Compares bytes, with no tolerance, so a change to any single sample fails and the
            // message names its channel, block and bypass value.
            for (int c = 0; c < 2; ++c)
                ASSERT_EQ (std::memcmp (buffer.getReadPointer (c), original.getReadPointer (c), 512 * sizeof (float)), 0)
                    << "channel " << c << ", block " << block << ", bypass " << bypass;
            EXPECT_TRUE (midi.isEmpty());
        }
    }

    p.releaseResources();
}

TEST (Host, StateChunkCarriesTheStringInsideTheWrappersBlock)
{
    LoadedPlugin first;
    ASSERT_NE (first.instance, nullptr);

    // A fresh instance starts with the empty string: its chunk begins with the zero byte.
    const auto fresh = componentStateOf (*first.instance);
    ASSERT_GT (fresh.getSize(), 0u);
    EXPECT_EQ (static_cast<const char*> (fresh.getData())[0], 0);

    // Give the plug-in a record through the host's own restore path, as a project load would.
    const juce::String record (R"({"songId":"s1","opts":{"hands":"both","split":false,"transpose":0}})");
    // writeString puts the record's UTF-8 and its terminating zero first, where the plug-in reads
    // its string.
    juce::MemoryOutputStream chunk;
    chunk.writeString (record);
    chunk.write (fresh.getData(), fresh.getSize() - 1); // the wrapper's own block after our bytes

    juce::MemoryBlock hostState;
    first.instance->getStateInformation (hostState);
    auto xml = juce::AudioProcessor::getXmlFromBinary (hostState.getData(), (int) hostState.getSize());
    ASSERT_NE (xml, nullptr);
    // Only the IComponent text is replaced and the rest of the host state is kept, so the record
    // goes in through the same restore path a project load uses.
    xml->getChildByName ("IComponent")->deleteAllTextElements();
    xml->getChildByName ("IComponent")->addTextElement (chunk.getMemoryBlock().toBase64Encoding());
    juce::MemoryBlock withRecord;
    juce::AudioProcessor::copyXmlToBinary (*xml, withRecord);
    first.instance->setStateInformation (withRecord.getData(), (int) withRecord.getSize());

    const auto saved = componentStateOf (*first.instance);
    const auto utf8 = record.toStdString();
    // utf8.size() + 1 also requires the zero that ends the record inside the chunk.
    EXPECT_TRUE (startsWithBytes (saved, utf8.c_str(), utf8.size() + 1))
        << "chunk should start with the record and its zero byte";

    // A second instance given the project's state comes back with the same string.
    LoadedPlugin second;
    ASSERT_NE (second.instance, nullptr);
    juce::MemoryBlock projectState;
    // The second instance receives the first one's whole host state, not only the component chunk.
    first.instance->getStateInformation (projectState);
    second.instance->setStateInformation (projectState.getData(), (int) projectState.getSize());
    EXPECT_TRUE (startsWithBytes (componentStateOf (*second.instance), utf8.c_str(), utf8.size() + 1));
}
