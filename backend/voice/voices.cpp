// Which espeak-ng voice stands in for a voice id. The local engines the voice
// ids name (Kokoro, Qwen3) are not on this machine; espeak-ng speaks in their
// place with the same language and gender, which is what a listener notices.
#include "voice/speech.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <chrono>
#include <sstream>

#include "voice/programs.hpp"

namespace zorvs::backend {

namespace {

std::string lower(std::string_view text) {
    std::string out(text);
    // The cast to unsigned char is required: tolower is undefined for negative values, which bytes
    // of UTF-8 text become where char is signed.
    for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

bool contains(std::initializer_list<std::string_view> list, std::string_view id) {
    return std::find(list.begin(), list.end(), id) != list.end();
}

// The gender a listener would name for a voice id, by the voice tables of the
// providers (whole ids only; Kokoro ids carry it in their second letter).
VoiceGender gender_of(std::string_view voice_id) {
    // The tables below are in lower case, so the id is lowered once and then compared whole.
    const std::string id = lower(voice_id);
    if (contains({"achernar", "algenib", "alnilam", "charon", "fenrir", "gacrux", "iapetus", "orus", "puck",
                  "rasalgethi", "sadachbia", "sadaltager", "umbriel", "zephyr"},
                 id))
        return VoiceGender::male;
    if (contains({"achird", "algieba", "aoede", "autonoe", "callirrhoe", "despina", "enceladus", "erinome", "kore",
                  "laomedeia", "leda", "pulcherrima", "schedar", "sulafat", "vindemiatrix", "zubenelgenubi"},
                 id))
        return VoiceGender::female;
    if (contains({"ash", "ballad", "cedar", "echo", "fable", "onyx", "verse"}, id)) return VoiceGender::male;
    if (contains({"alloy", "coral", "marin", "nova", "sage", "shimmer"}, id)) return VoiceGender::female;
    if (contains({"standard-a", "standard-b", "standard-d", "standard-i", "standard-j", "wavenet-a", "wavenet-b",
                  "wavenet-d", "wavenet-i", "wavenet-j", "neural2-a", "neural2-d", "neural2-i", "neural2-j", "studio-q",
                  "chirp-hd-d"},
                 id))
        return VoiceGender::male;
    if (contains({"standard-c", "standard-e", "standard-f", "standard-g", "standard-h", "wavenet-c", "wavenet-e",
                  "wavenet-f", "wavenet-g", "wavenet-h", "neural2-c", "neural2-e", "neural2-f", "neural2-g",
                  "neural2-h", "studio-o", "chirp-hd-f"},
                 id))
        return VoiceGender::female;
    if (contains({"dylan", "eric", "ryan", "aiden", "uncle_fu"}, id)) return VoiceGender::male;
    if (contains({"vivian", "serena", "ono_anna", "sohee"}, id)) return VoiceGender::female;
    // Reached only when no table knows the id: "af_heart" has 'f' as its second letter and is
    // female. The rule does not check for the underscore, so it applies to other unlisted ids too.
    if (id.size() >= 2 && id[1] == 'f') return VoiceGender::female;
    if (id.size() >= 2 && id[1] == 'm') return VoiceGender::male;
    return VoiceGender::unknown;
}

// The array below states its size. A new row needs a higher count, as too many rows do not
// compile, while too high a count leaves rows with an empty code that an empty request would
// match.
struct LanguageVoice {
    std::string_view code;  // lower case, as a voice id or a language argument spells it
    std::string_view espeak;
};

// Language codes to the espeak-ng voices installed with its Debian package.
constexpr std::array<LanguageVoice, 24> kLanguages = {{
    {"en", "en-us"}, {"en-us", "en-us"}, {"en-gb", "en-gb"}, {"en-au", "en-gb"}, {"ja", "ja"}, {"ja-jp", "ja"},
    {"zh", "cmn"},   {"zh-cn", "cmn"},   {"cmn", "cmn"},     {"cmn-cn", "cmn"},  {"ko", "ko"}, {"ko-kr", "ko"},
    {"es", "es"},    {"es-es", "es"},    {"fr", "fr"},       {"fr-fr", "fr"},    {"de", "de"}, {"de-de", "de"},
    {"it", "it"},    {"it-it", "it"},    {"pt", "pt-br"},    {"pt-br", "pt-br"}, {"hi", "hi"}, {"hi-in", "hi"},
}};

// Tries the full code first and the part before the dash second. That order lets "en-GB" find
// "en-gb"; by its language alone it would become "en-us". "es-MX" has no row of its own and falls
// back to "es", and "nl" finds nothing.
std::optional<std::string> espeak_language(std::string_view code) {
    const std::string wanted = lower(code);
    for (const LanguageVoice& entry : kLanguages) {
        if (entry.code == wanted) return std::string(entry.espeak);
    }
    // "es-MX" and the like: the language alone.
    if (const auto dash = wanted.find('-'); dash != std::string::npos && dash > 0) {
        for (const LanguageVoice& entry : kLanguages) {
            if (entry.code == wanted.substr(0, dash)) return std::string(entry.espeak);
        }
    }
    return std::nullopt;
}

// Kokoro names its voices "<language letter><gender letter>_<name>".
std::optional<std::string> kokoro_language(std::string_view voice_id) {
    // The underscore at the third place marks the pattern: "af_heart" passes and gives "en-us" for
    // its 'a', while a bare "alloy" is turned away instead of being read as American English.
    if (voice_id.size() < 3 || voice_id[2] != '_') return std::nullopt;
    switch (voice_id[0]) {
        case 'a': return "en-us";
        case 'b': return "en-gb";
        case 'j': return "ja";
        case 'z': return "cmn";
        case 'e': return "es";
        case 'f': return "fr";
        case 'h': return "hi";
        case 'i': return "it";
        case 'p': return "pt-br";
        default: return std::nullopt;
    }
}

// Google voices begin with their locale: "en-US-Neural2-A".
std::optional<std::string> google_language(std::string_view voice_id) {
    // In "en-US-Neural2-A" the dashes are at 2 and 5, so the first five characters, "en-US", are
    // the locale. With fewer than two dashes there is no locale to read, as in "Neural2-A".
    const auto first = voice_id.find('-');
    if (first == std::string_view::npos) return std::nullopt;
    const auto second = voice_id.find('-', first + 1);
    if (second == std::string_view::npos) return std::nullopt;
    return espeak_language(voice_id.substr(0, second));
}

// The short form of a Google voice ("Neural2-A") for the gender tables.
std::string_view google_short_name(std::string_view voice_id) {
    // Drops the locale up to the second dash, since the gender tables list names without it:
    // "en-US-Neural2-A" gives "Neural2-A", which gender_of finds as male. A name such as "Puck" is
    // returned whole.
    const auto first = voice_id.find('-');
    if (first == std::string_view::npos) return voice_id;
    const auto second = voice_id.find('-', first + 1);
    if (second == std::string_view::npos) return voice_id;
    return voice_id.substr(second + 1);
}


}  // namespace

// Only the provider is lowered, so callers can compare it directly; the voice id keeps its case,
// which the exact match in offered_espeak_voice depends on. "OpenAI:alloy" gives "openai" and
// "alloy".
VoiceModel parse_voice_model(std::string_view text) {
    const auto colon = text.find(':');
    if (colon == std::string_view::npos) return {"", std::string(text)};
    std::string_view rest = text.substr(colon + 1);
    if (const auto second = rest.find(':'); second != std::string_view::npos) rest = rest.substr(0, second);
    return {lower(text.substr(0, colon)), std::string(rest)};
}

std::string EspeakVoice::name() const {
    if (!variant.empty()) return language + "+" + variant;
    switch (gender) {
        case VoiceGender::female: return language + "+f3";
        case VoiceGender::male: return language + "+m3";
        case VoiceGender::unknown: break;
    }
    return language;
}

// Cannot fail: what is not recognised leaves the default, plain "en-us" without a gender.
// "kokoro:af_heart" gives "en-us+f3", and with the language "ja" it becomes "ja+f3".
EspeakVoice nearest_espeak_voice(std::string_view voice_model, std::string_view language) {
    const VoiceModel model = parse_voice_model(voice_model);
    EspeakVoice voice{"en-us", VoiceGender::unknown, ""};
    std::optional<std::string> implied;
    if (model.provider == "google") {
        implied = google_language(model.voice_id);
        voice.gender = gender_of(google_short_name(model.voice_id));
    } else {
        // The letter code is read only for Kokoro and bare ids. Another provider's id could have
        // the same shape by chance and would then get a wrong language.
        if (model.provider == "kokoro" || model.provider.empty()) implied = kokoro_language(model.voice_id);
        voice.gender = gender_of(model.voice_id);
    }
    if (implied) voice.language = *implied;
    if (!language.empty()) {
        // A language without a row in the table is ignored, so the one implied by the voice id
        // stays.
        if (auto given = espeak_language(language)) voice.language = *given;
    }
    return voice;
}

// Works by whole words from fixed lists. "A deep old British man" gives "en-gb+m3", pitch 25 - 10
// = 15 and the default speed of 175.
DesignedVoice design_voice(std::string_view description, std::string_view language) {
    std::vector<std::string> words;
    std::string word;
    // The added space ends the last word, which would otherwise not be stored. Anything but a
    // letter separates, so "high-pitched" counts as "high" and "pitched".
    for (const char c : lower(description) + " ") {
        if (std::isalpha(static_cast<unsigned char>(c))) {
            word += c;
        } else if (!word.empty()) {
            words.push_back(word);
            word.clear();
        }
    }
    // Compares complete words, which matters for "female": a search for parts of words would find
    // "male" in it.
    const auto says = [&words](std::initializer_list<std::string_view> any) {
        return std::any_of(words.begin(), words.end(), [&](const std::string& w) { return contains(any, w); });
    };
    DesignedVoice designed;
    designed.voice = EspeakVoice{"en-us", VoiceGender::unknown, ""};
    std::optional<std::string> accent;
    if (says({"british", "english", "uk", "london"})) accent = "en-gb";
    else if (says({"scottish"})) accent = "en-gb-scotland";
    else if (says({"american"})) accent = "en-us";
    if (!language.empty()) {
        if (auto given = espeak_language(language)) designed.voice.language = *given;
    }
    // An accent the description names refines plain English, never another language.
    const std::string code = lower(language);
    // Applies when no language or plain "en" was given. A request for "en-US" keeps its region
    // even if the description says British, and "ja" stays Japanese.
    if (accent && (code.empty() || code == "en")) designed.voice.language = *accent;
    const bool female = says({"female", "woman", "girl", "feminine", "lady", "she", "her"});
    const bool male = says({"male", "man", "boy", "masculine", "gentleman", "he", "his"});
    // Words for both genders, or for neither, leave it unknown, so the voice's name carries no
    // gender variant.
    if (female != male) designed.voice.gender = female ? VoiceGender::female : VoiceGender::male;
    // A variant replaces the gender in name(), so a whispering woman needs the female whisper
    // here. A description that is both whispered and hoarse becomes a whisper, the first match.
    if (says({"whisper", "whispering", "whispered"})) designed.voice.variant = female && !male ? "whisperf" : "whisper";
    else if (says({"raspy", "gravelly", "croaky", "hoarse"})) designed.voice.variant = "croak";

    // The first list wins when a description names both, so "low but bright" gets 25. Without a
    // match the pitch stays at 50.
    if (says({"deep", "low", "bass", "baritone", "booming", "dark"})) designed.pitch = 25;
    else if (says({"high", "bright", "squeaky", "soprano", "childlike", "light"})) designed.pitch = 75;
    // Age shifts the pitch chosen above, so it has to come after it: "high" and "young" give 75 +
    // 15 = 90. The bounds keep the result within 0 to 99 if the base values are ever changed.
    if (says({"child", "young", "youthful", "kid"})) designed.pitch = std::min(99, designed.pitch + 15);
    if (says({"old", "elderly", "aged", "wise"})) designed.pitch = std::max(0, designed.pitch - 10);

    // As with pitch, the slower words are tested first: "calm but energetic" gets 145.
    if (says({"slow", "calm", "relaxed", "soothing", "gentle", "measured", "soft"})) designed.speed = 145;
    else if (says({"fast", "quick", "energetic", "excited", "lively", "rapid", "cheerful"})) designed.speed = 205;
    return designed;
}

namespace {

// The second column ("Language") or the file's base name of each line.
std::vector<std::string> espeak_listing(const char* option, bool file_names) {
    std::vector<std::string> names;
    auto run = run_program({"espeak-ng", option}, std::chrono::seconds(20));
    // A program that is missing, fails or runs out of time gives an empty list, not an error, so
    // callers find no voice offered.
    if (!run || run.value().exit_code != 0) return names;
    const std::string& out = run.value().out;
    std::size_t start = out.find('\n');  // the heading
    // start is the line break before the next line. The second test stops at the break that ends
    // the output, and when no further break is found start becomes npos after the last line.
    while (start != std::string::npos && start + 1 < out.size()) {
        const std::size_t end = out.find('\n', start + 1);
        std::istringstream line(out.substr(start + 1, end == std::string::npos ? std::string::npos : end - start - 1));
        std::string priority, language, gender, voice_name, file;
        // Fields are split at white space, and a line with fewer than five is skipped. The later
        // ones must be read even for a language, because the file is the fifth.
        if (line >> priority >> language >> gender >> voice_name >> file) {
            // "!v/Alex" gives "Alex". Without a slash rfind returns npos, and npos + 1 wraps to 0,
            // which keeps the whole name.
            if (file_names) names.push_back(file.substr(file.rfind('/') + 1));
            else names.push_back(language);
        }
        start = end;
    }
    return names;
}

const std::vector<std::string>& espeak_variants() {
    // The first call runs espeak-ng and later ones reuse the list; a concurrent first call waits
    // for it. The returned reference stays valid because the list is not changed again.
    static const std::vector<std::string> variants = espeak_listing("--voices=variant", true);
    return variants;
}

}  // namespace

const std::vector<std::string>& espeak_languages() {
    static const std::vector<std::string> languages = espeak_listing("--voices", false);
    return languages;
}

std::optional<EspeakVoice> offered_espeak_voice(std::string_view voice_id) {
    const auto plus = voice_id.find('+');
    // Without a plus sign, plus is npos and substr takes the whole id. "en-us+Alex" splits into
    // "en-us" and "Alex", and "en-us+" counts as having no variant.
    const std::string language(voice_id.substr(0, plus));
    const std::string variant = plus == std::string_view::npos ? std::string() : std::string(voice_id.substr(plus + 1));
    const auto& languages = espeak_languages();
    if (std::find(languages.begin(), languages.end(), language) == languages.end()) return std::nullopt;
    if (!variant.empty()) {
        // Asked for only when a variant was named, so a plain language does not start espeak-ng a
        // second time.
        const auto& variants = espeak_variants();
        if (std::find(variants.begin(), variants.end(), variant) == variants.end()) return std::nullopt;
    }
    // The gender stays unknown so that name() gives back the requested voice and adds no "+f3" or
    // "+m3".
    EspeakVoice voice{language, VoiceGender::unknown, variant};
    return voice;
}

// Expects the provider in lower case, as parse_voice_model returns it. The result names the key to
// use, which can differ from the provider, and no result means the voice is not a cloud voice;
// synthesize chooses its route by that.
std::optional<std::string> cloud_key_provider(std::string_view provider) {
    if (provider == "openai") return "openai";
    if (provider == "elevenlabs") return "elevenlabs";
    // Google's speech voices and Gemini's both open with the Google key.
    if (provider == "google" || provider == "gemini") return "google";
    return std::nullopt;
}

bool is_cloud_voice(std::string_view voice_model) {
    return cloud_key_provider(parse_voice_model(voice_model).provider).has_value();
}

}  // namespace zorvs::backend
