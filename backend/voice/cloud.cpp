// Cloud voices: each provider's own speech API, at the base URL of the
// settings, with the key stored in the account. What comes back is saved as a
// canonical WAV so that every player and the duration estimate read it alike.
#include "voice/cloud.hpp"

#include "core/request.hpp"
#include "net/http.hpp"
#include "storage/crypto.hpp"
#include "storage/json_text.hpp"
#include "storage/schema.hpp"

#include <curl/curl.h>
#include <sodium.h>

#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace zorvs::backend {

namespace fs = std::filesystem;

namespace {

// Limits the body as received. For replies that carry base64 this bounds the encoded text, so the
// decoded audio stays below about 48 MiB.
constexpr std::size_t kMaxAudio = 64 * 1024 * 1024;
constexpr long kSpeechTimeoutSeconds = 90;

// One row ties a voice's provider to its key and its base URL, which do not always share an id: a
// "gemini" voice uses the "google" key and the "google" URL setting, while a "google" voice uses
// the same key with the "google_tts" setting.
struct Provider {
    const char* id;       // the provider of the voice model text
    const char* key;      // the stored key's provider id
    const char* setting;  // the base URL setting's id
    const char* label;
    const char* default_url;
};

constexpr Provider kProviders[] = {
    {"openai", "openai", "openai", "OpenAI", "https://api.openai.com"},
    {"elevenlabs", "elevenlabs", "elevenlabs", "ElevenLabs", "https://api.elevenlabs.io"},
    {"google", "google", "google_tts", "Google Cloud Text-to-Speech", "https://texttospeech.googleapis.com"},
    {"gemini", "google", "google", "Gemini", "https://generativelanguage.googleapis.com"},
};

// The result points into the static table, so it stays valid; an unknown id gives null.
const Provider* find_provider(const std::string& id) {
    for (const Provider& provider : kProviders) {
        if (id == provider.id) return &provider;
    }
    return nullptr;
}

struct Response {
    long status = 0;
    std::string body;
};

// libcurl takes a return value other than the offered length as a write error and aborts the
// transfer. A body over the limit therefore makes post_json fail instead of passing on audio that
// was cut short.
size_t append_body(char* data, size_t size, size_t count, void* user) {
    auto& body = *static_cast<std::string*>(user);
    const size_t length = size * count;
    if (body.size() + length > kMaxAudio) return 0;
    body.append(data, length);
    return length;
}

// POST of a JSON body; the key header's copies are wiped before they are freed.
Result<Response> post_json(const std::string& url, const SecretString& key_header, const std::string& body) {
    CURL* curl = open_curl(url, kSpeechTimeoutSeconds, 10L);
    if (curl == nullptr) return fail("Could not create an HTTP client");
    curl_slist* headers = nullptr;
    headers = curl_slist_append(headers, key_header.reveal().c_str());
    headers = curl_slist_append(headers, "Content-Type: application/json");
    Response response;
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
    // libcurl keeps this pointer and does not copy the text, so body has to stay unchanged until
    // curl_easy_perform returns. The explicit size on the next line spares it from looking for a
    // terminating zero.
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body.data());
    curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, append_body);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &response.body);
    const CURLcode result = curl_easy_perform(curl);
    // The status is handed back unjudged, so that cloud_synthesize can combine it with the
    // provider's error text from the body.
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &response.status);
    // The list is read during the transfer, so wiping has to wait until perform has returned, and
    // it must come before the free, after which the memory is no longer ours.
    for (curl_slist* item = headers; item != nullptr; item = item->next)
        sodium_memzero(item->data, std::strlen(item->data));
    curl_slist_free_all(headers);
    curl_easy_cleanup(curl);
    if (result != CURLE_OK) return fail(curl_easy_strerror(result));
    return response;
}

// Percent-encodes everything but the unreserved characters, so a voice id stays one path segment:
// "a/b" becomes "a%2Fb". The bytes are read as unsigned because a negative char would be out of
// range for isalnum and for the hex table; a UTF-8 "é" becomes "%C3%A9".
std::string url_escape(const std::string& text) {
    std::string out;
    static const char* hex = "0123456789ABCDEF";
    for (unsigned char c : text) {
        if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~') {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    return out;
}

// Drops trailing slashes from a configured base, so "base//" and "/v1" give "base/v1". The path
// must bring its own leading slash.
std::string join(const std::string& base, const std::string& path) {
    std::string joined = base;
    while (!joined.empty() && joined.back() == '/') joined.pop_back();
    return joined + path;
}

// The provider's own words, when its error body carries them.
std::string provider_words(const std::string& body) {
    // Accepts a plain string or an object with a "message" string, under "error" first and then
    // "detail": {"error": {"message": "quota"}} gives "quota". Any other shape, or a body that is
    // not JSON, gives an empty string, and the caller then adds nothing to its message.
    auto parsed = parse_json_text(body);
    if (!parsed || !parsed->is_object()) return {};
    for (const char* name : {"error", "detail"}) {
        if (!parsed->contains(name)) continue;
        const json& error = (*parsed)[name];
        if (error.is_string()) return error.get<std::string>();
        if (error.is_object() && error.contains("message") && error["message"].is_string())
            return error["message"].get<std::string>();
    }
    return {};
}

Result<SecretString> stored_key(const Session& session, const char* provider) {
    auto select = TRY(session.db->prepare("SELECT sealed FROM api_keys WHERE provider = ?"));
    select.bind(1, std::string(provider));
    // cloud_synthesize compares the error with this exact text to tell a key that was never saved
    // from a read or decryption failure, so both places must change together.
    if (!TRY(select.step())) return fail(std::string("no key"));
    return decrypt_secret(session.key, select.blob(0), make_label("api_key", {provider}));
}

// WAV fields are little-endian, so the low byte goes first whatever the host's own order: 0x1234
// is written as 34 12.
void put_u16(std::string& out, std::uint16_t v) {
    out += static_cast<char>(v & 0xff);
    out += static_cast<char>(v >> 8);
}
// 24000 is 0x5DC0 and is written as C0 5D 00 00.
void put_u32(std::string& out, std::uint32_t v) {
    for (int shift = 0; shift < 32; shift += 8) out += static_cast<char>((v >> shift) & 0xff);
}
// The caller makes sure that at + 3 lies inside the string. Each byte passes through unsigned char
// because a plain char of 0x80 or more may be negative, and its sign bits would spill over the
// higher bytes.
std::uint32_t get_u32(const std::string& s, std::size_t at) {
    return static_cast<std::uint32_t>(static_cast<unsigned char>(s[at])) |
           static_cast<std::uint32_t>(static_cast<unsigned char>(s[at + 1])) << 8 |
           static_cast<std::uint32_t>(static_cast<unsigned char>(s[at + 2])) << 16 |
           static_cast<std::uint32_t>(static_cast<unsigned char>(s[at + 3])) << 24;
}
std::uint16_t get_u16(const std::string& s, std::size_t at) {
    return static_cast<std::uint16_t>(static_cast<unsigned char>(s[at]) | static_cast<unsigned char>(s[at + 1]) << 8);
}

}  // namespace

// The canonical 44-byte header before raw samples.
std::string wav_from_pcm(const std::string& pcm, std::uint32_t sample_rate, std::uint16_t channels,
                         std::uint16_t bits) {
    std::string out = "RIFF";
    // The RIFF size counts what follows this field: the 44-byte header less its first 8 bytes,
    // plus the samples. With 48000 bytes of samples it is 48036.
    put_u32(out, static_cast<std::uint32_t>(36 + pcm.size()));
    out += "WAVEfmt ";
    // The format chunk's length is 16 bytes, and the format code 1 after it means uncompressed
    // PCM.
    put_u32(out, 16);
    put_u16(out, 1);
    put_u16(out, channels);
    put_u32(out, sample_rate);
    // Bytes per second, then bytes per sample frame: 24000 Hz, mono, 16 bits give 48000 and 2.
    // Players use these to work out duration and position, so they must agree with the other
    // fields.
    put_u32(out, sample_rate * channels * bits / 8);
    put_u16(out, static_cast<std::uint16_t>(channels * bits / 8));
    put_u16(out, bits);
    out += "data";
    put_u32(out, static_cast<std::uint32_t>(pcm.size()));
    return out + pcm;
}

// Rewrites a WAV with extra chunks or streaming sizes (0xFFFFFFFF) as the
// canonical form whose header tells the true length.
Result<std::string> canonical_wav(const std::string& wav) {
    if (wav.size() < 12 || wav.compare(0, 4, "RIFF") != 0 || wav.compare(8, 4, "WAVE") != 0)
        return fail("the audio is not a WAV file");
    // Offset of the format chunk's body once one is found. It stays empty until then, since the
    // samples cannot be described without it.
    std::optional<std::size_t> format;
    std::size_t at = 12;
    // Walks the chunks, each an 8-byte head with tag and size followed by its body. In a canonical
    // file "fmt " is at 12 with its body at 20, and "data" follows at 36. The loop condition
    // guarantees that a whole head can be read.
    while (at + 8 <= wav.size()) {
        const std::string tag = wav.substr(at, 4);
        const std::uint32_t size = get_u32(wav, at + 4);
        const std::size_t body = at + 8;
        // Taken only when the 16 bytes read later are really there; a shorter chunk is passed over
        // like an unknown one.
        if (tag == "fmt " && size >= 16 && body + 16 <= wav.size()) format = body;
        if (tag == "data") {
            if (!format) return fail("the WAV file has no format before its samples");
            const std::size_t available = wav.size() - body;
            // A declared size beyond the end is cut to what is there. A streaming size of
            // 0xFFFFFFFF thus takes the rest of the file, while an honest size leaves out chunks
            // that follow the samples.
            const std::size_t length = size > available ? available : size;
            // Within the format body the channel count is at offset 2, the sample rate at 4 and
            // the bits per sample at 14. The remaining header fields are computed afresh from
            // these.
            return wav_from_pcm(wav.substr(body, length), get_u32(wav, *format + 4), get_u16(wav, *format + 2),
                                get_u16(wav, *format + 14));
        }
        // RIFF pads a chunk of odd length with one byte that its size does not count. A body of 5
        // bytes moves the walk on by 8 + 5 + 1 = 14; without the pad the next tag would be read
        // one byte early.
        at = body + size + (size & 1);
    }
    return fail("the WAV file holds no samples");
}

// Runs in four steps: look up the provider and its key, build that provider's request, send it and
// judge the status, then turn whatever form the audio came in into one canonical WAV. The
// destination is written only by the last call, so an earlier failure leaves it untouched.
Status cloud_synthesize(const SpeechAccount& account, const VoiceModel& voice, const std::string& text,
                        const fs::path& out_wav_path) {
    const Provider* provider = find_provider(voice.provider);
    if (provider == nullptr) return fail("Voices of " + voice.provider + " cannot be spoken here");
    const std::string label = provider->label;
    auto key = stored_key(account.session, provider->key);
    if (!key) {
        if (key.error() == "no key")
            return fail("No API key for " + label + " is saved: add one in Settings to use its voices");
        return key.release_error();
    }
    // A URL in the settings replaces the built-in one, and is looked up by the setting's id rather
    // than the voice's provider id.
    const auto configured = account.settings.provider_urls.find(provider->setting);
    const std::string base = configured != account.settings.provider_urls.end() ? configured->second
                                                                                : provider->default_url;

    std::string url;
    json body;
    SecretString header;
    const std::string id = voice.provider;
    if (id == "openai") {
        url = join(base, "/v1/audio/speech");
        body = {{"model", "gpt-4o-mini-tts"}, {"input", text}, {"voice", voice.voice_id}, {"response_format", "wav"}};
        header = SecretString("Authorization: Bearer " + key.value().reveal());
    } else if (id == "elevenlabs") {
        // "default" names the provider's stock voice.
        const std::string voice_id = voice.voice_id == "default" || voice.voice_id.empty() ? "21m00Tcm4TlvDq8ikWAM"
                                                                                           : voice.voice_id;
        // pcm_24000 asks for bare samples without a header. The rate must match the 24000 passed
        // to wav_from_pcm for this provider below, or the speech would play at the wrong speed and
        // pitch.
        url = join(base, "/v1/text-to-speech/" + url_escape(voice_id) + "?output_format=pcm_24000");
        body = {{"text", text}, {"model_id", "eleven_multilingual_v2"}};
        header = SecretString("xi-api-key: " + key.value().reveal());
    } else if (id == "google") {
        std::string name = voice.voice_id;
        std::string locale = "en-US";
        // "en-US-Neural2-A" carries its locale; a short "Neural2-A" speaks en-US.
        if (name.size() > 6 && name[2] == '-' && name[5] == '-') {
            locale = name.substr(0, 5);
        } else {
            // "Neural2-A" becomes "en-US-Neural2-A", so the name and the languageCode sent beside
            // it agree. The size test above also keeps the indexes 2 and 5 within the name.
            name = locale + "-" + name;
        }
        url = join(base, "/v1/text:synthesize");
        // LINEAR16 audio comes back with a WAV header, which is why this provider's decoded bytes
        // go through canonical_wav and not wav_from_pcm.
        body = {{"input", {{"text", text}}},
                {"voice", {{"languageCode", locale}, {"name", name}}},
                {"audioConfig", {{"audioEncoding", "LINEAR16"}}}};
        header = SecretString("x-goog-api-key: " + key.value().reveal());
    } else {
        // The last branch serves "gemini", the one table row not tested by name. Its first letter
        // is raised, so "kore" is sent as "Kore".
        std::string name = voice.voice_id;
        if (!name.empty()) name[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(name[0])));
        url = join(base, "/v1beta/models/gemini-2.5-flash-preview-tts:generateContent");
        body = {{"contents", json::array({{{"parts", json::array({{{"text", text}}})}}})},
                {"generationConfig",
                 {{"responseModalities", json::array({"AUDIO"})},
                  {"speechConfig", {{"voiceConfig", {{"prebuiltVoiceConfig", {{"voiceName", name}}}}}}}}}};
        header = SecretString("x-goog-api-key: " + key.value().reveal());
    }

    auto response = post_json(url, header, body.dump());
    if (!response) {
        // The transport's own words say nothing to the user; they go to the log.
        std::fprintf(stderr, "[TTS] %s request failed: %s\n", label.c_str(), response.error().c_str());
        return fail("Could not reach " + label + ". Check your internet connection and try again.");
    }
    const long status = response.value().status;
    if (status < 200 || status > 299) {
        std::string message = label + " speech answered with status " + std::to_string(status);
        if (status == 401 || status == 403) message = label + " rejected the API key";
        // The provider's words are added to either message, for example "OpenAI rejected the API
        // key: " and then its explanation.
        if (const std::string said = provider_words(response.value().body); !said.empty()) message += ": " + said;
        return fail(message);
    }

    std::string& payload = response.value().body;
    std::string wav;
    if (id == "openai") {
        auto canonical = canonical_wav(payload);
        if (!canonical) return fail(label + " sent no usable audio: " + canonical.error());
        wav = std::move(canonical.value());
    } else if (id == "elevenlabs") {
        if (payload.empty()) return fail(label + " sent no audio");
        wav = wav_from_pcm(payload, 24000, 1, 16);
    } else {
        auto parsed = parse_json_text(payload);
        // Points into parsed, as does text64 further down, so parsed has to outlive the decoding.
        const json* encoded = nullptr;
        std::uint32_t rate = 24000;
        if (parsed && parsed->is_object()) {
            if (id == "google" && parsed->contains("audioContent")) {
                encoded = &(*parsed)["audioContent"];
            } else if (id == "gemini") {
                const json* at = &*parsed;
                // Follows one path into the reply, where "0" stands for the first element of an
                // array and any other step for a key of an object. A missing key, an empty array
                // or a wrong type sets the pointer to null and ends the walk before it is used
                // again.
                for (const char* step : {"candidates", "0", "content", "parts", "0", "inlineData"}) {
                    if (std::strcmp(step, "0") == 0) {
                        at = at->is_array() && !at->empty() ? &(*at)[0] : nullptr;
                    } else {
                        at = at->is_object() && at->contains(step) ? &(*at)[step] : nullptr;
                    }
                    if (at == nullptr) break;
                }
                if (at != nullptr && at->is_object() && at->contains("data")) {
                    encoded = &(*at)["data"];
                    if (at->contains("mimeType") && (*at)["mimeType"].is_string()) {
                        const std::string mime = (*at)["mimeType"].get<std::string>();
                        // The type may state the rate, as in "audio/L16;rate=24000"; adding 5
                        // skips "rate=" to reach the digits. Text that is no number gives 0, and a
                        // value outside 1 to 384000 is ignored, so the default of 24000 stays.
                        if (const auto r = mime.find("rate="); r != std::string::npos) {
                            const long given = std::strtol(mime.c_str() + r + 5, nullptr, 10);
                            if (given > 0 && given <= 384000) rate = static_cast<std::uint32_t>(given);
                        }
                    }
                }
            }
        }
        if (encoded == nullptr || !encoded->is_string()) return fail(label + " sent no audio");
        const std::string& text64 = encoded->get_ref<const std::string&>();
        // Four base64 characters carry three bytes, so 8 characters need 6 and get 9 here. The
        // extra 3 cover the rounding down of the division.
        std::string decoded(text64.size() * 3 / 4 + 3, '\0');
        std::size_t length = 0;
        // Line breaks within the text are skipped. With a null end pointer the call also fails
        // when characters are left over, so a text that is valid only at its start is refused.
        if (sodium_base642bin(reinterpret_cast<unsigned char*>(decoded.data()), decoded.size(), text64.data(),
                              text64.size(), "\r\n", &length, nullptr, sodium_base64_VARIANT_ORIGINAL) != 0)
            return fail(label + " sent audio that is not valid base64");
        // Cuts off the unused zero bytes, which would otherwise be taken for samples.
        decoded.resize(length);
        if (id == "google") {
            auto canonical = canonical_wav(decoded);
            if (!canonical) return fail(label + " sent no usable audio: " + canonical.error());
            wav = std::move(canonical.value());
        } else {
            if (decoded.empty()) return fail(label + " sent no audio");
            wav = wav_from_pcm(decoded, rate, 1, 16);
        }
    }
    return save_speech_file(out_wav_path, wav);
}

}  // namespace zorvs::backend
