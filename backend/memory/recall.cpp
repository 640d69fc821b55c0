#include "memory/recall.hpp"

#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

#include <sys/mman.h>

#include "memory/chain_store.hpp"
#include "memory/keywords.hpp"
#include "memory/zorv_cache.hpp"
#include "storage/clock.hpp"
#include "storage/crypto.hpp"
#include "storage/json_text.hpp"
#include "storage/schema.hpp"
#include "storage/session.hpp"

namespace zorvs::backend {

namespace {

constexpr const char* kVectorKind = "block_embedding";
constexpr const char* kIndexKind = "recall_index";
// The sealed copy of an index is written again once a five-hundredth of its
// blocks (and at least 16) were taken in since: a start then indexes only
// those few itself, and each block costs the same share of a rewrite
// whatever the chain's length.
std::int64_t keep_every(std::size_t blocks) {
    return std::max<std::int64_t>(16, static_cast<std::int64_t>(blocks / 512));
}
constexpr unsigned char kIndexFormat = 2;
// Texts per embedding request: far below what one answer may carry.
constexpr std::size_t kEmbedBatch = 128;
constexpr std::size_t kBacklog = 512;
// Below these many stored vectors to open, or rows to score, one thread does it all.
constexpr std::size_t kVectorsPerWorker = 1024;
constexpr std::size_t kScoresPerWorker = 2048;
constexpr std::size_t kMaxWorkers = 4;

// A server without the model (or not answering) is asked again only after this long.
constexpr auto kRetryRefusedAfter = std::chrono::minutes(5);

std::mutex& embedder_mutex() {
    static std::mutex mutex;
    return mutex;
}
Embedder& embedder() {
    static Embedder instance;
    return instance;
}
// Until when the embedder is not asked, after it gave nothing.
std::chrono::steady_clock::time_point& refused_until() {
    static std::chrono::steady_clock::time_point until;
    return until;
}

// The embedder, unless it gave nothing a short while ago.
Embedder usable_embedder() {
    std::lock_guard lock(embedder_mutex());
    if (std::chrono::steady_clock::now() < refused_until()) return {};
    return embedder();
}

// Embeddings of the texts in batches; nothing (and the embedder rests) when any batch fails.
std::optional<std::vector<std::vector<double>>> embed_all(const Embedder& current,
                                                          const std::vector<std::string>& inputs) {
    std::vector<std::vector<double>> vectors;
    for (std::size_t from = 0; from < inputs.size(); from += kEmbedBatch) {
        const std::vector<std::string> batch(inputs.begin() + static_cast<std::ptrdiff_t>(from),
                                             inputs.begin() + static_cast<std::ptrdiff_t>(
                                                                  std::min(inputs.size(), from + kEmbedBatch)));
        std::optional<std::vector<std::vector<double>>> answer;
        try {
            answer = current.embed(batch);
        } catch (...) {
            answer.reset();
        }
        if (!answer || answer->size() != batch.size()) {
            std::lock_guard lock(embedder_mutex());
            refused_until() = std::chrono::steady_clock::now() + kRetryRefusedAfter;
            return std::nullopt;
        }
        for (auto& vector : *answer) vectors.push_back(std::move(vector));
    }
    return vectors;
}

// What a block is worth remembering, apart from how well it matches.
double importance_of(const std::string& block_type) {
    static const std::map<std::string, double> weights = {{"SUMMARY", 1.0},
                                                          {"LEARNING", 0.9},
                                                          {"DECISION", 0.8},
                                                          {"MEMORY_ANCHOR", 0.7},
                                                          {"COLLABORATIVE_MEMORY", 0.7},
                                                          {"GAME", 0.6},
                                                          {"MESSAGE", 0.5},
                                                          {"OBSERVATION", 0.4},
                                                          {"THOUGHT", 0.4},
                                                          {"ACTION", 0.3}};
    auto found = weights.find(block_type);
    return found == weights.end() ? 0.3 : found->second;
}

std::string first_text(const json& content, std::initializer_list<const char*> keys) {
    for (const char* key : keys) {
        auto found = content.find(key);
        if (found != content.end() && found->is_string() && !found->get_ref<const std::string&>().empty())
            return found->get<std::string>();
    }
    return {};
}

// The words of a query a keyword search looks for: runs of letters and
// digits of two characters or more.
std::vector<std::string> query_words(const std::string& query) {
    std::vector<std::string> words;
    std::string word;
    const auto flush = [&] {
        if (word.size() >= 2) words.push_back(word);
        word.clear();
    };
    for (unsigned char c : query) {
        if (std::isalnum(c) || c >= 0x80) word += static_cast<char>(c);
        else flush();
    }
    flush();
    return words;
}

// An FTS5 query that matches any of the words: each word quoted, so no word
// can be read as an operator.
std::string match_expression(const std::vector<std::string>& words) {
    std::string expression;
    for (const std::string& word : words) {
        if (!expression.empty()) expression += " OR ";
        expression += '"' + word + '"';
    }
    return expression;
}

struct Candidate {
    std::int64_t block_number;
    std::string block_type;
    std::int64_t timestamp;
    std::string text;
    bool relationships;  // the block records something of the Zorv's relationships
};

// The place of the first candidate at or above a block number (candidates are
// in chain order).
std::size_t first_at_or_above(const std::vector<Candidate>& candidates, std::int64_t number) {
    return static_cast<std::size_t>(std::lower_bound(candidates.begin(), candidates.end(), number,
                                                     [](const Candidate& candidate, std::int64_t wanted) {
                                                         return candidate.block_number < wanted;
                                                     }) -
                                    candidates.begin());
}

// A vector scaled to length 1 (a zero vector stays zero), written to `out`:
// the index keeps its embeddings so, and a similarity is then a dot product alone.
template <typename Number>
void write_unit(const Number* vector, std::size_t size, float* out) {
    double length = 0;
    for (std::size_t i = 0; i < size; ++i) length += static_cast<double>(vector[i]) * vector[i];
    length = std::sqrt(length);
    for (std::size_t i = 0; i < size; ++i) out[i] = length > 0 ? static_cast<float>(vector[i] / length) : 0.0f;
}

template <typename Number>
std::vector<float> unit_vector(const std::vector<Number>& vector) {
    std::vector<float> unit(vector.size(), 0.0f);
    write_unit(vector.data(), vector.size(), unit.data());
    return unit;
}

// The cosine of two unit vectors, none below 0; 0 for vectors of different sizes.
double similarity(const float* a, std::size_t a_size, const float* b, std::size_t b_size) {
    if (a_size != b_size || a_size == 0) return 0.0;
    // Four sums, so that the compiler may keep them in one register.
    float sums[4] = {0, 0, 0, 0};
    std::size_t i = 0;
    for (; i + 4 <= a_size; i += 4)
        for (std::size_t lane = 0; lane < 4; ++lane) sums[lane] += a[i + lane] * b[i + lane];
    double dot = static_cast<double>(sums[0]) + sums[1] + sums[2] + sums[3];
    for (; i < a_size; ++i) dot += static_cast<double>(a[i]) * b[i];
    return std::max(0.0, dot);
}

double similarity(const std::vector<float>& a, const std::vector<float>& b) {
    return similarity(a.data(), a.size(), b.data(), b.size());
}

// Memory for the vector table that is not zeroed first and, when large, is
// backed by huge pages: a start fills tens of megabytes from a few threads at
// once, and zeroing them and faulting them in page by page on one thread cost
// more than reading and opening the vectors themselves.
template <typename T>
struct TableAllocator {
    using value_type = T;
    TableAllocator() = default;
    template <typename U>
    TableAllocator(const TableAllocator<U>&) noexcept {}
    T* allocate(std::size_t count) {
        const std::size_t bytes = count * sizeof(T);
        void* memory = nullptr;
        if (bytes >= kHugePage) {
            memory = std::aligned_alloc(kHugePage, (bytes + kHugePage - 1) / kHugePage * kHugePage);
            if (memory) (void)madvise(memory, bytes, MADV_HUGEPAGE);
        } else {
            memory = std::malloc(bytes);
        }
        if (!memory) throw std::bad_alloc();
        return static_cast<T*>(memory);
    }
    void deallocate(T* memory, std::size_t) noexcept { std::free(memory); }
    template <typename U>
    void construct(U* at) noexcept {
        ::new (static_cast<void*>(at)) U;  // left as it is: every row is written before it is read
    }
    template <typename U, typename... Args>
    void construct(U* at, Args&&... args) {
        ::new (static_cast<void*>(at)) U(std::forward<Args>(args)...);
    }
    bool operator==(const TableAllocator&) const noexcept { return true; }
    bool operator!=(const TableAllocator&) const noexcept { return false; }

private:
    static constexpr std::size_t kHugePage = std::size_t{2} << 20;
};

// The index's embeddings, a row beside each candidate, all in one block of
// floats so that a recall reads them in order and a start fills them without
// an allocation each; a row is had or not yet. One model's vectors are all of
// one size: one of another size is kept aside, and scores as before.
class VectorTable {
public:
    void resize(std::size_t rows) {
        had_.resize(rows, 0);
        values_.resize(rows * width_);
    }
    // Every row not had yet, as for another model (whose vectors may be of another size).
    void forget() {
        std::fill(had_.begin(), had_.end(), 0);
        values_.clear();
        odd_.clear();
        width_ = 0;
    }
    void clear() {
        had_.clear();
        values_.clear();
        odd_.clear();
        width_ = 0;
    }
    bool has(std::size_t row) const { return had_[row] != 0; }
    bool has_width() const { return width_ != 0; }
    // As set, when the vector goes into the block as it is; false (and
    // nothing done) otherwise. Changes no more than the row's own memory, so
    // threads may set distinct rows at once.
    template <typename Number>
    bool set_in_place(std::size_t row, const Number* vector, std::size_t size) {
        if (width_ == 0 || size != width_ || (!odd_.empty() && odd_.count(row) != 0)) return false;
        had_[row] = 1;
        write_unit(vector, size, values_.data() + row * width_);
        return true;
    }
    // The row becomes the vector scaled to length 1; an empty one is not had.
    template <typename Number>
    void set(std::size_t row, const Number* vector, std::size_t size) {
        if (size == 0) return;
        if (width_ == 0) {
            width_ = size;
            values_.clear();
            values_.resize(had_.size() * width_);
        }
        had_[row] = 1;
        if (size != width_) {
            std::vector<float> unit(size);
            write_unit(vector, size, unit.data());
            odd_[row] = std::move(unit);
            return;
        }
        odd_.erase(row);
        write_unit(vector, size, values_.data() + row * width_);
    }
    // Of the query's unit vector; 0 for a row not had.
    double similarity_to(const std::vector<float>& query, std::size_t row) const {
        if (!had_[row]) return 0.0;
        if (!odd_.empty()) {
            const auto aside = odd_.find(row);
            if (aside != odd_.end()) return similarity(query, aside->second);
        }
        return similarity(query.data(), query.size(), values_.data() + row * width_, width_);
    }

private:
    std::size_t width_ = 0;
    std::vector<unsigned char> had_;
    std::vector<float, TableAllocator<float>> values_;
    std::map<std::size_t, std::vector<float>> odd_;
};

// A copy opened into an index database of its own, not yet checked against
// the chain (the newest block it was made to must still be there).
struct OpenedCopy {
    sqlite3* db = nullptr;
    std::vector<Candidate> candidates;
    std::int64_t height = -1;
    std::string hash;
    std::optional<std::vector<std::uint32_t>> sizes;

    OpenedCopy() = default;
    OpenedCopy(const OpenedCopy&) = delete;
    OpenedCopy& operator=(const OpenedCopy&) = delete;
    OpenedCopy(OpenedCopy&& other) noexcept
        : db(std::exchange(other.db, nullptr)),
          candidates(std::move(other.candidates)),
          height(other.height),
          hash(std::move(other.hash)),
          sizes(std::move(other.sizes)) {}
    OpenedCopy& operator=(OpenedCopy&&) = delete;
    ~OpenedCopy() {
        if (db) sqlite3_close(db);
    }
};

// A Zorv's permanent blocks as recall reads them, kept across requests: the
// texts, their FTS5 index (in this process's memory; a file holds it only
// sealed, so no plain text reaches one) and the embeddings had so far.
struct RecallIndex {
    std::mutex mutex;
    sqlite3* db = nullptr;
    std::vector<Candidate> candidates;  // by height
    std::int64_t height = -1;           // the newest block taken in
    std::string hash;                   // its hash: a chain replaced since is read again
    std::string model;                  // the model of `vectors`
    VectorTable vectors;                // beside candidates
    std::int64_t vectors_height = -1;   // stored embeddings are read up to here
    std::int64_t kept_height = -1;      // the sealed copy on disk holds the blocks up to here
    // Taken from the sealed copy at this start and not read out of it yet:
    // the candidates' texts are then empty and read from the index as needed.
    bool texts_unread = false;
    // The lexical scores of the last search of the permanent blocks alone, for
    // its query expression: a preview right after a reply asks the same.
    // Dropped whenever the index takes in a text.
    std::string searched;
    std::vector<double> searched_scores;
    // The last query's embedding and its similarity to the first candidates,
    // as many as `scores` holds, whose vectors have not changed since: a
    // preview right after a reply recalls for the same message, and asks the
    // embedder nothing and scores only what was added.
    struct SemanticScores {
        std::string model;
        std::string query;
        std::vector<float> query_vector;
        std::vector<double> scores;
        // Rows from `row` on are to be scored again.
        void changed_from(std::size_t row) { scores.resize(std::min(scores.size(), row)); }
    } semantic;
    KeywordScores keywords;  // of `db`
    // The sealed copy being opened on another thread while the request that
    // will recall does its other work; see open_recall_copy_ahead.
    std::future<std::optional<OpenedCopy>> ahead;

    RecallIndex() = default;
    RecallIndex(const RecallIndex&) = delete;
    RecallIndex& operator=(const RecallIndex&) = delete;
    ~RecallIndex() { close(); }

    void close() {
        if (ahead.valid()) ahead = {};  // waits for it, and its copy closes with it
        keywords.close();
        if (db) sqlite3_close(db);
        db = nullptr;
        candidates.clear();
        vectors.clear();
        height = vectors_height = kept_height = -1;
        hash.clear();
        texts_unread = false;
        searched.clear();
        searched_scores.clear();
        semantic = {};
    }
};

ZorvCache<RecallIndex>& recall_indexes() {
    static ZorvCache<RecallIndex> cache;
    return cache;
}

std::string vector_label(const std::string& zorv_id, std::int64_t height) {
    return make_label(kVectorKind, {zorv_id, std::to_string(height)});
}

Status exec(sqlite3* db, const char* sql) {
    if (sqlite3_exec(db, sql, nullptr, nullptr, nullptr) != SQLITE_OK)
        return fail(std::string("Could not build the recall index: ") + sqlite3_errmsg(db));
    return success();
}

Status insert_texts(sqlite3* db, const std::vector<Candidate>& rows, std::size_t from, std::size_t first_rowid) {
    sqlite3_stmt* insert = nullptr;
    if (sqlite3_prepare_v2(db, "INSERT INTO recall (rowid, body) VALUES (?, ?)", -1, &insert, nullptr) != SQLITE_OK)
        return fail(std::string("Could not build the recall index: ") + sqlite3_errmsg(db));
    // A text left out would leave the index short of rows its candidates name.
    bool whole = true;
    for (std::size_t i = from; i < rows.size() && whole; ++i) {
        sqlite3_bind_int64(insert, 1, static_cast<sqlite3_int64>(first_rowid + i - from));
        sqlite3_bind_text(insert, 2, rows[i].text.data(), static_cast<int>(rows[i].text.size()), SQLITE_STATIC);
        whole = sqlite3_step(insert) == SQLITE_DONE;
        sqlite3_reset(insert);
    }
    sqlite3_finalize(insert);
    if (!whole) return fail(std::string("Could not build the recall index: ") + sqlite3_errmsg(db));
    return success();
}

bool involves_relationships(bool has_updates, const json& content) {
    return has_updates || (content.is_object() && content.contains("participant_signatures"));
}

// The sealed copy of an index: a header (format, height and hash of the newest
// block, the block types named, then each candidate's number and time as
// steps from the one before, its type and relationship mark, and its size in
// tokens when known), then the in-memory database as SQLite serialises it,
// which holds the texts.
void put_number(std::string& out, std::uint64_t value) {
    for (int i = 0; i < 8; ++i) out.push_back(static_cast<char>(value >> (8 * i)));
}

void put_varint(std::string& out, std::uint64_t value) {
    while (value >= 0x80) {
        out.push_back(static_cast<char>(0x80 | (value & 0x7f)));
        value >>= 7;
    }
    out.push_back(static_cast<char>(value));
}

std::uint64_t zigzag(std::int64_t value) {
    return (static_cast<std::uint64_t>(value) << 1) ^ static_cast<std::uint64_t>(value >> 63);
}
std::int64_t unzigzag(std::uint64_t value) {
    return static_cast<std::int64_t>(value >> 1) ^ -static_cast<std::int64_t>(value & 1);
}

struct IndexReader {
    std::string_view bytes;
    std::size_t at = 0;
    bool failed = false;

    std::uint64_t number() {
        if (bytes.size() - at < 8) return failed = true, 0;
        std::uint64_t value = 0;
        for (int i = 0; i < 8; ++i)
            value |= static_cast<std::uint64_t>(static_cast<unsigned char>(bytes[at + i])) << (8 * i);
        at += 8;
        return value;
    }
    std::uint64_t varint() {
        std::uint64_t value = 0;
        for (int shift = 0; shift < 64; shift += 7) {
            if (at >= bytes.size()) return failed = true, 0;
            const auto byte = static_cast<unsigned char>(bytes[at++]);
            value |= static_cast<std::uint64_t>(byte & 0x7f) << shift;
            if ((byte & 0x80) == 0) return value;
        }
        return failed = true, 0;
    }
    std::string text() {
        const std::uint64_t size = number();
        if (failed || bytes.size() - at < size) return failed = true, std::string();
        std::string out(bytes.substr(at, size));
        at += size;
        return out;
    }
};

std::string index_label(const std::string& zorv_id) { return make_label(kIndexKind, {zorv_id}); }

// A sealed copy read out of the database, in memory that SQLite may take.
struct SealedCopy {
    std::size_t size = 0;
    unsigned char* bytes = nullptr;

    SealedCopy() = default;
    SealedCopy(const SealedCopy&) = delete;
    SealedCopy& operator=(const SealedCopy&) = delete;
    SealedCopy(SealedCopy&& other) noexcept
        : size(std::exchange(other.size, 0)), bytes(std::exchange(other.bytes, nullptr)) {}
    SealedCopy& operator=(SealedCopy&& other) noexcept {
        std::swap(size, other.size);
        std::swap(bytes, other.bytes);
        return *this;
    }
    ~SealedCopy() {
        if (!bytes) return;
        wipe_memory(bytes, size);  // opened in place: it may hold the texts
        sqlite3_free(bytes);
    }
    unsigned char* release() { return std::exchange(bytes, nullptr); }
};

std::optional<SealedCopy> read_sealed_copy(const Session& session, const std::string& zorv_id) {
    if (session.key.empty()) return std::nullopt;
    auto select = session.db->prepare("SELECT rowid FROM memory_recall_indexes WHERE zorv_id = ?");
    if (!select) return std::nullopt;
    select.value().bind(1, zorv_id);
    auto found = select.value().step();
    if (!found || !found.value()) return std::nullopt;
    SealedCopy copy;
    if (!session.db->read_blob("memory_recall_indexes", "sealed_index", select.value().integer(0),
                               [&](std::size_t size) {
                                   copy.bytes = static_cast<unsigned char*>(sqlite3_malloc64(size));
                                   copy.size = copy.bytes ? size : 0;
                                   return copy.bytes;
                               }))
        return std::nullopt;
    return copy;
}

// Opens a sealed copy in place: the texts are copied no further. Touches
// neither the session nor an index, so that it may run on a thread of its own.
std::optional<OpenedCopy> open_copy(const GuardedKey& key, SealedCopy sealed, const std::string& label) {
    const std::size_t plain_size = secret_size(sealed.size);
    unsigned char* const plain = sealed.bytes + secret_offset();
    if (!sealed.bytes || plain_size == 0 || !decrypt_secret_into(key, sealed.bytes, sealed.size, label, plain))
        return std::nullopt;
    const std::string_view bytes(reinterpret_cast<const char*>(plain), plain_size);
    if (static_cast<unsigned char>(bytes[0]) != kIndexFormat) return std::nullopt;
    IndexReader reader{bytes, 1};
    OpenedCopy copy;
    copy.height = static_cast<std::int64_t>(reader.number());
    copy.hash = reader.text();
    const std::uint64_t count = reader.number();
    const std::uint64_t type_count = reader.number();
    if (reader.failed || copy.height < 0 || count > bytes.size() || type_count > 0x7f) return std::nullopt;
    std::vector<std::string> types;
    for (std::uint64_t i = 0; i < type_count && !reader.failed; ++i) types.push_back(reader.text());
    const bool sized = reader.number() != 0;
    copy.candidates.reserve(count);
    std::vector<std::uint32_t> sizes;
    if (sized) sizes.reserve(count);
    std::int64_t number = 0;
    std::int64_t timestamp = 0;
    for (std::uint64_t i = 0; i < count && !reader.failed; ++i) {
        Candidate candidate;
        number += static_cast<std::int64_t>(reader.varint());
        timestamp += unzigzag(reader.varint());
        const std::uint64_t marks = reader.varint();
        if ((marks >> 1) >= types.size()) return std::nullopt;
        candidate.block_number = number;
        candidate.timestamp = timestamp;
        candidate.relationships = (marks & 1) != 0;
        candidate.block_type = types[marks >> 1];
        if (sized) {
            const std::uint64_t size = reader.varint();
            if (size > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
            sizes.push_back(static_cast<std::uint32_t>(size));
        }
        copy.candidates.push_back(std::move(candidate));
    }
    if (reader.failed || reader.at >= bytes.size()) return std::nullopt;
    if (sized) copy.sizes = std::move(sizes);

    const std::size_t size = bytes.size() - reader.at;
    if (sqlite3_open_v2(":memory:", &copy.db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_MEMORY, nullptr) != SQLITE_OK)
        return std::nullopt;
    std::memmove(sealed.bytes, plain + reader.at, size);
    const auto whole = static_cast<sqlite3_int64>(sealed.size);
    // SQLite owns the memory from here, and frees it itself if it cannot take it.
    if (sqlite3_deserialize(copy.db, "main", sealed.release(), static_cast<sqlite3_int64>(size), whole,
                            SQLITE_DESERIALIZE_FREEONCLOSE | SQLITE_DESERIALIZE_RESIZEABLE) != SQLITE_OK)
        return std::nullopt;
    sqlite3_exec(copy.db, "PRAGMA temp_store = MEMORY", nullptr, nullptr, nullptr);
    return copy;
}

// Takes the sealed copy an earlier start kept (opened ahead, or now), when it
// was made of this chain (its newest block is still there with the same
// hash); false otherwise, and the index is then built from the blocks.
bool restore_index(const Session& session, const std::string& zorv_id, RecallIndex& index) {
    std::optional<OpenedCopy> opened = [&]() -> std::optional<OpenedCopy> {
        if (index.ahead.valid()) return index.ahead.get();
        auto sealed = read_sealed_copy(session, zorv_id);
        if (!sealed) return std::nullopt;
        return open_copy(session.key, std::move(*sealed), index_label(zorv_id));
    }();
    if (!opened) return false;
    auto tip = session.db->prepare("SELECT hash FROM memory_blocks WHERE zorv_id = ? AND height = ?");
    if (!tip) return false;
    tip.value().bind(1, zorv_id).bind(2, opened->height);
    auto at_height = tip.value().step();
    if (!at_height || !at_height.value() || tip.value().text(0) != opened->hash) return false;
    // The texts are read out of it after the reply (read_texts): a start reads
    // only the few it recalls.
    index.close();
    index.db = std::exchange(opened->db, nullptr);
    index.candidates = std::move(opened->candidates);
    index.vectors.resize(index.candidates.size());
    index.height = opened->height;
    index.hash = opened->hash;
    index.kept_height = opened->height;
    index.texts_unread = true;
    if (opened->sizes) index.keywords.take_sizes(index.db, std::move(*opened->sizes));
    return true;
}

// Reads the texts of a copy taken at this start into the candidates, each by
// its place, every one of them there; false (the index left as it was) when
// the copy does not hold them so.
bool read_texts(RecallIndex& index) {
    if (!index.texts_unread) return true;
    if (!index.db) return false;
    sqlite3_stmt* texts = nullptr;
    bool whole = sqlite3_prepare_v2(index.db, "SELECT rowid, body FROM recall ORDER BY rowid", -1, &texts, nullptr) ==
                 SQLITE_OK;
    std::vector<std::string> read;
    read.reserve(index.candidates.size());
    while (whole && sqlite3_step(texts) == SQLITE_ROW) {
        if (read.size() >= index.candidates.size() ||
            static_cast<std::uint64_t>(sqlite3_column_int64(texts, 0)) != read.size()) {
            whole = false;
            break;
        }
        const auto* body = reinterpret_cast<const char*>(sqlite3_column_text(texts, 1));
        read.emplace_back(body ? body : "", static_cast<std::size_t>(sqlite3_column_bytes(texts, 1)));
    }
    sqlite3_finalize(texts);
    if (!whole || read.size() != index.candidates.size()) return false;
    for (std::size_t i = 0; i < read.size(); ++i)
        if (index.candidates[i].text.empty()) index.candidates[i].text = std::move(read[i]);
    index.texts_unread = false;
    return true;
}

// One candidate's text, from the index while its texts are unread; nothing
// when the copy lacks it.
std::optional<std::string> text_of(const RecallIndex& index, std::size_t at) {
    const Candidate& candidate = index.candidates[at];
    if (!index.texts_unread || !candidate.text.empty()) return candidate.text;
    sqlite3_stmt* select = nullptr;
    if (sqlite3_prepare_v2(index.db, "SELECT body FROM recall WHERE rowid = ?", -1, &select, nullptr) != SQLITE_OK)
        return std::nullopt;
    sqlite3_bind_int64(select, 1, static_cast<sqlite3_int64>(at));
    std::optional<std::string> text;
    if (sqlite3_step(select) == SQLITE_ROW) {
        const auto* body = reinterpret_cast<const char*>(sqlite3_column_text(select, 0));
        if (body) text.emplace(body, static_cast<std::size_t>(sqlite3_column_bytes(select, 0)));
    }
    sqlite3_finalize(select);
    if (text && text->empty()) text.reset();  // an indexed text is never empty
    return text;
}

// Writes the sealed copy when enough was taken in since the last one; a
// failure only means the next start indexes more itself.
void keep_index(const Session& session, const std::string& zorv_id, RecallIndex& index) {
    Database& database = *session.db;
    if (session.key.empty() || !index.db || index.height < 0 || database.in_transaction()) return;
    if (index.kept_height >= 0 && index.height - index.kept_height < keep_every(index.candidates.size())) return;
    sqlite3_int64 size = 0;
    unsigned char* image = sqlite3_serialize(index.db, "main", &size, 0);
    if (!image) return;
    std::vector<std::string> types;
    std::map<std::string, std::uint64_t> type_numbers;
    for (const Candidate& candidate : index.candidates) {
        if (type_numbers.emplace(candidate.block_type, types.size()).second) types.push_back(candidate.block_type);
    }
    if (types.size() > 0x7f) {
        wipe_memory(image, static_cast<std::size_t>(size));
        sqlite3_free(image);
        return;
    }
    const std::optional<std::vector<std::uint32_t>> sizes = index.keywords.sizes(index.db, index.candidates.size());
    std::string bytes;
    // Room for all of it at once: a grown string would leave copies of the texts in freed memory.
    bytes.reserve(1 + 40 + index.hash.size() + types.size() * 24 + index.candidates.size() * 24 +
                  static_cast<std::size_t>(size));
    bytes.push_back(static_cast<char>(kIndexFormat));
    put_number(bytes, static_cast<std::uint64_t>(index.height));
    put_number(bytes, index.hash.size());
    bytes += index.hash;
    put_number(bytes, index.candidates.size());
    put_number(bytes, types.size());
    for (const std::string& type : types) {
        put_number(bytes, type.size());
        bytes += type;
    }
    put_number(bytes, sizes ? 1 : 0);
    std::int64_t number = 0;
    std::int64_t timestamp = 0;
    for (std::size_t i = 0; i < index.candidates.size(); ++i) {
        const Candidate& candidate = index.candidates[i];
        put_varint(bytes, static_cast<std::uint64_t>(candidate.block_number - number));  // in chain order
        put_varint(bytes, zigzag(candidate.timestamp - timestamp));
        put_varint(bytes, (type_numbers[candidate.block_type] << 1) | (candidate.relationships ? 1 : 0));
        if (sizes) put_varint(bytes, (*sizes)[i]);
        number = candidate.block_number;
        timestamp = candidate.timestamp;
    }
    bytes.append(reinterpret_cast<const char*>(image), static_cast<std::size_t>(size));
    wipe_memory(image, static_cast<std::size_t>(size));
    sqlite3_free(image);
    const Blob sealed = encrypt_secret(session.key, bytes, index_label(zorv_id));
    wipe_memory(bytes.data(), bytes.size());

    Transaction transaction(database);
    if (!transaction.begin() || !confirm_session_key(session)) return;
    auto insert = database.prepare(
        "INSERT OR REPLACE INTO memory_recall_indexes (zorv_id, height, sealed_index) VALUES (?, ?, ?)");
    if (!insert) return;
    insert.value().bind(1, zorv_id).bind(2, index.height).bind(3, sealed);
    if (!insert.value().run() || !transaction.commit()) return;
    index.kept_height = index.height;
}

}  // namespace

void set_embedder(Embedder instance) {
    std::lock_guard lock(embedder_mutex());
    embedder() = std::move(instance);
    refused_until() = {};
}

std::string block_text(const std::string& block_type, const json& content) {
    if (!content.is_object()) return content.is_string() ? content.get<std::string>() : std::string();
    if (block_type == "MESSAGE") {
        std::string message = first_text(content, {"message_body", "user_message", "message"});
        const std::string reply = first_text(content, {"response", "zorv_response"});
        if (content.value("message_type", "") == "zorv_to_human" && !reply.empty()) return reply;
        if (!reply.empty()) message += (message.empty() ? "" : "\n") + reply;
        return message;
    }
    if (block_type == "SUMMARY") {
        std::string text = first_text(content, {"summary_text", "summary", "content"});
        for (const char* key : {"key_points", "key_insights"}) {
            auto points = content.find(key);
            if (points == content.end() || !points->is_array()) continue;
            for (const auto& point : *points)
                if (point.is_string()) text += "\n" + point.get<std::string>();
            break;
        }
        return text;
    }
    if (block_type == "THOUGHT") return first_text(content, {"thought", "internal_monologue", "content"});
    if (block_type == "ACTION") {
        std::string text = first_text(content, {"action_type", "type"});
        const std::string action = first_text(content, {"action", "action_description"});
        if (!action.empty()) text += ": " + action;
        return text;
    }
    if (block_type == "DECISION") return first_text(content, {"decision", "reasoning"});
    if (block_type == "LEARNING")
        return first_text(content, {"fact", "procedure", "synthesis", "insight", "pattern", "relationship_description",
                                    "threat_description", "trust_description"});
    if (block_type == "OBSERVATION") return first_text(content, {"observation_data", "data", "observation"});
    return first_text(content, {"content", "text", "message"});
}

namespace {

std::string normalised_type(std::string type) {
    std::transform(type.begin(), type.end(), type.begin(), [](unsigned char c) { return std::toupper(c); });
    if (type == "CONVERSATION" || type == "EXCHANGE") type = "MESSAGE";
    return type;
}

// Takes in the permanent blocks written since the index was last brought up
// to date, their texts in one transaction; a chain that changed under it (a
// reset, a restore) is read again from the start.
Status bring_up_to_date(const Session& session, const std::string& zorv_id, RecallIndex& index, bool take_copy = true) {
    if (index.height >= 0) {
        auto check = TRY(session.db->prepare("SELECT hash FROM memory_blocks WHERE zorv_id = ? AND height = ?"));
        check.bind(1, zorv_id).bind(2, index.height);
        if (!TRY(check.step()) || check.text(0) != index.hash) index.close();
    }
    if (!index.db && !(take_copy && restore_index(session, zorv_id, index))) {
        index.close();
        if (sqlite3_open_v2(":memory:", &index.db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_MEMORY, nullptr) != SQLITE_OK) {
            index.close();
            return fail("Could not open the recall index");
        }
        sqlite3_exec(index.db, "PRAGMA temp_store = MEMORY", nullptr, nullptr, nullptr);
        if (Status made = exec(index.db, "CREATE VIRTUAL TABLE recall USING fts5(body, tokenize = 'porter unicode61')");
            !made) {
            index.close();
            return made;
        }
    }
    const std::size_t known = index.candidates.size();
    // Read whole before the index changes: a failed read leaves it as it was.
    std::vector<Candidate> fresh;
    std::int64_t newest = index.height;
    std::string newest_hash = index.hash;
    auto select = TRY(session.db->prepare(
        "SELECT b.height, b.kind, b.created_unix, c.sealed_content, d.relationships_sealed IS NOT NULL, b.hash"
        " FROM memory_blocks b"
        " JOIN memory_block_contents c ON c.zorv_id = b.zorv_id AND c.height = b.height"
        " LEFT JOIN memory_block_details d ON d.zorv_id = b.zorv_id AND d.height = b.height"
        " WHERE b.zorv_id = ? AND b.height > ? ORDER BY b.height"));
    select.bind(1, zorv_id).bind(2, index.height);
    while (TRY(select.step())) {
        const std::int64_t height = select.integer(0);
        newest = height;
        newest_hash = select.text(5);
        auto opened = decrypt_secret(session.key, select.blob(3),
                                     make_label("memory_block", {zorv_id, std::to_string(height)}));
        if (!opened) continue;
        auto parsed = parse_json_text(opened.value().reveal());
        json content = parsed && parsed->is_object() ? std::move(*parsed) : json{{"message", opened.value().reveal()}};
        std::string type = normalised_type(select.text(1));
        std::string text = block_text(type, content);
        if (!text.empty())
            fresh.push_back({height, std::move(type), select.integer(2), std::move(text),
                             involves_relationships(select.integer(4) != 0, content)});
    }
    index.height = newest;
    index.hash = newest_hash;
    for (Candidate& candidate : fresh) index.candidates.push_back(std::move(candidate));
    index.vectors.resize(index.candidates.size());
    if (index.candidates.size() == known) return success();
    index.searched_scores.clear();
    if (Status began = exec(index.db, "BEGIN"); !began) {
        index.close();
        return began;
    }
    Status inserted = insert_texts(index.db, index.candidates, known, known);
    if (inserted) inserted = exec(index.db, "COMMIT");
    if (!inserted) {
        index.close();
        return inserted;
    }
    std::vector<std::string_view> texts;
    texts.reserve(index.candidates.size() - known);
    for (std::size_t i = known; i < index.candidates.size(); ++i) texts.push_back(index.candidates[i].text);
    index.keywords.took_in(index.db, known, texts);
    return inserted;
}

// bm25 of every candidate (permanent ones, then `extra`) against the query,
// scaled so the best match is 1. The extra texts count as rows of the index
// for the search alone: the index keeps only permanent blocks.
std::vector<double> lexical_scores(RecallIndex& index, const std::vector<Candidate>& extra,
                                   const std::vector<std::string>& words) {
    const std::size_t base = index.candidates.size();
    const std::string expression = match_expression(words);
    if (extra.empty() && !expression.empty() && expression == index.searched && index.searched_scores.size() == base)
        return index.searched_scores;
    std::vector<double> lexical(base + extra.size(), 0.0);
    if (expression.empty() || !index.db) return lexical;
    std::vector<std::string_view> extra_texts;
    extra_texts.reserve(extra.size());
    for (const Candidate& candidate : extra) extra_texts.push_back(candidate.text);
    double best = 0.0;
    bool whole = true;
    if (auto scores = index.keywords.score(index.db, words, extra_texts, base)) {
        lexical = std::move(*scores);
        for (double score : lexical) best = std::max(best, score);
    } else {
        // Words the scores above cannot take: FTS5 itself, the extra texts staged and taken out again.
        const bool staged = !extra.empty() && exec(index.db, "BEGIN");
        if (staged) (void)insert_texts(index.db, extra, 0, base);
        sqlite3_stmt* search = nullptr;
        sqlite3_prepare_v2(index.db, "SELECT rowid, bm25(recall) FROM recall WHERE recall MATCH ?", -1, &search,
                           nullptr);
        sqlite3_bind_text(search, 1, expression.data(), static_cast<int>(expression.size()), SQLITE_STATIC);
        int stepped = SQLITE_ROW;
        while ((stepped = sqlite3_step(search)) == SQLITE_ROW) {
            const auto row = static_cast<std::size_t>(sqlite3_column_int64(search, 0));
            const double score = -sqlite3_column_double(search, 1);  // bm25: lower is better
            if (row < lexical.size()) lexical[row] = std::max(score, 0.0);
            best = std::max(best, score);
        }
        sqlite3_finalize(search);
        if (staged) sqlite3_exec(index.db, "ROLLBACK", nullptr, nullptr, nullptr);
        whole = stepped == SQLITE_DONE;
    }
    if (best > 0)
        for (double& value : lexical) value /= best;
    if (extra.empty() && whole) {
        index.searched = expression;
        index.searched_scores = lexical;
    }
    return lexical;
}

std::string vector_bytes(const std::vector<double>& vector) {
    std::string bytes(vector.size() * sizeof(float), '\0');
    for (std::size_t i = 0; i < vector.size(); ++i) {
        const float value = static_cast<float>(vector[i]);
        std::memcpy(bytes.data() + i * sizeof(float), &value, sizeof(float));
    }
    return bytes;
}

// Runs work(part, from, to) over [0, count) in up to kMaxWorkers parts at
// once, this thread taking the first; one part when each would get fewer
// than `each`. A thread that cannot be started leaves its part to this one.
void in_parts(std::size_t count, std::size_t each,
              const std::function<void(std::size_t part, std::size_t from, std::size_t to)>& work) {
    const std::size_t wanted = std::clamp<std::size_t>(std::thread::hardware_concurrency(), 1, kMaxWorkers);
    const std::size_t parts = std::clamp<std::size_t>(count / std::max<std::size_t>(each, 1), 1, wanted);
    const std::size_t share = (count + parts - 1) / parts;
    std::vector<std::thread> threads;
    std::vector<std::size_t> not_started;
    for (std::size_t part = 1; part < parts; ++part) {
        try {
            threads.emplace_back(work, part, std::min(count, part * share), std::min(count, (part + 1) * share));
        } catch (...) {
            not_started.push_back(part);
        }
    }
    work(0, 0, std::min(count, share));
    for (std::thread& thread : threads) thread.join();
    for (const std::size_t part : not_started)
        work(part, std::min(count, part * share), std::min(count, (part + 1) * share));
}

constexpr const char* kStoredVectors =
    "SELECT e.height, e.sealed_vector FROM memory_block_embeddings e"
    " JOIN memory_block_details d ON d.zorv_id = e.zorv_id AND d.height = e.height AND d.content_hash = e.content_hash"
    " WHERE e.zorv_id = ? AND e.model = ? AND e.height > ? AND e.height <= ? ORDER BY e.height";

// The stored embeddings of heights (from, to] read on `db` and opened
// straight into the table, rows of their own; one of another size than the
// table's goes to `odd`, for the calling thread to keep aside. With `one`, only
// the first found.
Status read_vectors(Database& db, const Session& session, const std::string& zorv_id, RecallIndex& index,
                    std::int64_t from, std::int64_t to, std::vector<std::pair<std::size_t, std::vector<float>>>& odd,
                    bool one = false) {
    auto select = TRY(db.prepare(kStoredVectors));
    select.bind(1, zorv_id).bind(2, index.model).bind(3, from).bind(4, to);
    std::size_t at = first_at_or_above(index.candidates, from + 1);
    std::vector<float> buffer;
    while (TRY(select.step())) {
        const std::int64_t height = select.integer(0);
        while (at < index.candidates.size() && index.candidates[at].block_number < height) ++at;
        if (at == index.candidates.size() || index.candidates[at].block_number != height) continue;
        const auto [sealed, size] = select.blob_in_place(1);
        const std::size_t bytes = secret_size(size);
        buffer.resize((bytes + sizeof(float) - 1) / sizeof(float));
        if (!sealed || bytes == 0 ||
            !decrypt_secret_into(session.key, sealed, size, vector_label(zorv_id, height),
                                 reinterpret_cast<unsigned char*>(buffer.data())))
            continue;
        const std::size_t count = bytes / sizeof(float);
        if (!index.vectors.set_in_place(at, buffer.data(), count))
            odd.emplace_back(at,
                             std::vector<float>(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(count)));
        if (one) break;
    }
    wipe_memory(buffer.data(), buffer.size() * sizeof(float));
    return success();
}

// The stored embeddings of blocks the index has not read them for yet. A
// start's first recall reads them all: then a few threads read and open a
// part each on connections of their own (SQLite's reading is most of it).
Status load_vectors(const Session& session, const std::string& zorv_id, RecallIndex& index) {
    if (index.vectors_height >= index.height) return success();
    // Rows from here on may get their vectors now.
    index.semantic.changed_from(first_at_or_above(index.candidates, index.vectors_height + 1));
    std::vector<std::pair<std::size_t, std::vector<float>>> odd;
    const auto keep_odd = [&](std::vector<std::pair<std::size_t, std::vector<float>>>& rows) {
        for (auto& [at, values] : rows) {
            index.vectors.set(at, values.data(), values.size());
            wipe_memory(values.data(), values.size() * sizeof(float));
        }
        rows.clear();
    };
    std::int64_t from = index.vectors_height;
    const std::int64_t to = index.height;
    // The first row sets the table's width, which the threads then keep to.
    while (!index.vectors.has_width() && from < to) {
        const std::size_t before = odd.size();
        TRY(read_vectors(*session.db, session, zorv_id, index, from, to, odd, true));
        if (odd.size() == before) break;  // none stored
        const std::size_t at = odd.back().first;
        keep_odd(odd);
        from = index.candidates[at].block_number;
    }
    const std::size_t start = first_at_or_above(index.candidates, from + 1);
    const std::size_t rows = index.candidates.size() - start;
    // Other connections see only what is committed.
    const bool apart = index.vectors.has_width() && !session.db->in_transaction() && !session.paths.database.empty();
    std::vector<std::vector<std::pair<std::size_t, std::vector<float>>>> left(kMaxWorkers);
    if (!apart || rows < 2 * kVectorsPerWorker) {
        TRY(read_vectors(*session.db, session, zorv_id, index, from, to, left[0]));
    } else {
        std::vector<char> failed(kMaxWorkers, 0);
        std::vector<std::pair<std::int64_t, std::int64_t>> spans(kMaxWorkers, {0, 0});
        Status own_part = success();
        in_parts(rows, kVectorsPerWorker, [&](std::size_t part, std::size_t begin, std::size_t end) {
            const std::int64_t low = begin == 0 ? from : index.candidates[start + begin - 1].block_number;
            const std::int64_t high = start + end == index.candidates.size()
                                          ? to
                                          : index.candidates[start + end - 1].block_number;
            spans[part] = {low, high};
            if (part == 0) {
                own_part = read_vectors(*session.db, session, zorv_id, index, low, high, left[0]);
                return;
            }
            auto own = Database::open_reader(session.paths.database);
            if (!own || !read_vectors(*own.value(), session, zorv_id, index, low, high, left[part])) failed[part] = 1;
        });
        TRY(own_part);
        // A part its own connection could not read is read here.
        for (std::size_t part = 1; part < kMaxWorkers; ++part)
            if (failed[part]) {
                left[part].clear();
                TRY(read_vectors(*session.db, session, zorv_id, index, spans[part].first, spans[part].second,
                                 left[part]));
            }
    }
    for (auto& rows_left : left) keep_odd(rows_left);
    index.vectors_height = index.height;
    return success();
}

// Keeps new embeddings sealed beside their blocks; a failure only means they
// are asked for again next time.
void store_vectors(const Session& session, const std::string& zorv_id, const RecallIndex& index,
                   const std::vector<std::size_t>& fresh, const std::vector<std::vector<double>>& vectors) {
    Database& db = *session.db;
    if (fresh.empty() || db.in_transaction()) return;
    Transaction transaction(db);
    if (!transaction.begin() || !confirm_session_key(session)) return;
    for (std::size_t i = 0; i < fresh.size(); ++i) {
        const Candidate& candidate = index.candidates[fresh[i]];
        auto insert = db.prepare(
            "INSERT OR REPLACE INTO memory_block_embeddings (zorv_id, height, model, content_hash, sealed_vector)"
            " SELECT zorv_id, height, ?, content_hash, ? FROM memory_block_details WHERE zorv_id = ? AND height = ?");
        if (!insert) return;
        insert.value().bind(1, index.model);
        insert.value().bind(2, encrypt_secret(session.key, vector_bytes(vectors[i]),
                                              vector_label(zorv_id, candidate.block_number)));
        insert.value().bind(3, zorv_id).bind(4, candidate.block_number);
        if (!insert.value().run()) return;
    }
    (void)transaction.commit();
}

// Follows the embedder's model: vectors of another model are of no use.
void use_model(RecallIndex& index, const std::string& model) {
    if (index.model == model) return;
    index.model = model;
    index.vectors.forget();
    index.vectors_height = -1;
    index.semantic = {};
}

// Similarity of the query to every candidate (permanent ones, then `extra`),
// or nothing when the embeddings cannot be had. Only the query (unless it is
// the last one's) and the extra texts are sent: a block without its embedding
// yet (see backfill_embeddings) scores nothing here.
std::optional<std::vector<double>> semantic_scores(const Session& session, const std::string& zorv_id,
                                                   RecallIndex& index, const std::vector<Candidate>& extra,
                                                   const std::string& query) {
    const Embedder current = usable_embedder();
    if (!current.embed || query.empty()) return std::nullopt;
    RecallIndex::SemanticScores& kept = index.semantic;
    const bool same_query = kept.model == current.model && kept.query == query && !kept.query_vector.empty();
    std::vector<std::string> inputs;
    if (!same_query) inputs.push_back(query);
    for (const Candidate& candidate : extra) inputs.push_back(candidate.text);
    // Asked first: a server without the model costs no stored vector opened.
    std::optional<std::vector<std::vector<double>>> vectors;
    if (!inputs.empty()) {
        vectors = embed_all(current, inputs);
        if (!vectors) return std::nullopt;
    }
    use_model(index, current.model);
    if (!load_vectors(session, zorv_id, index)) return std::nullopt;
    if (!same_query) {
        kept = {current.model, query, unit_vector(vectors->front()), {}};
    }
    const std::size_t rows = index.candidates.size();
    const std::size_t from = std::min(kept.scores.size(), rows);
    kept.scores.resize(rows);
    // Each row's score alone, as one thread would give it, on a few threads when there are many.
    in_parts(rows - from, kScoresPerWorker, [&](std::size_t, std::size_t begin, std::size_t end) {
        for (std::size_t i = from + begin; i < from + end; ++i)
            kept.scores[i] = index.vectors.similarity_to(kept.query_vector, i);
    });
    std::vector<double> scores = kept.scores;
    const std::size_t first_extra = same_query ? 0 : 1;
    for (std::size_t i = 0; i < extra.size(); ++i)
        scores.push_back(similarity(kept.query_vector, unit_vector((*vectors)[first_extra + i])));
    return scores;
}

// The recall itself, over the index brought up to date; nothing when a text
// the index should hold is not there.
std::optional<std::vector<Recalled>> rank(const Session& session, const std::string& zorv_id, RecallIndex& index,
                                          const std::vector<Candidate>& session_candidates, const std::string& query,
                                          const MemoryConfig& config, std::int64_t now) {
    const std::size_t total_candidates = index.candidates.size() + session_candidates.size();
    if (total_candidates == 0) return std::vector<Recalled>();
    const auto candidate = [&](std::size_t i) -> const Candidate& {
        return i < index.candidates.size() ? index.candidates[i] : session_candidates[i - index.candidates.size()];
    };

    const std::vector<double> lexical = lexical_scores(index, session_candidates, query_words(query));
    const std::optional<std::vector<double>> semantic = semantic_scores(session, zorv_id, index, session_candidates,
                                                                        query);

    const double semantic_weight = semantic ? config.semantic_weight : 0.0;
    const double total = semantic_weight + config.keyword_weight + config.temporal_weight + config.relationship_weight;
    // One candidate's weights, into `item` when given; nothing when it matches
    // nothing of the query (then not a recall, however recent).
    std::string last_type;  // blocks of one type come in runs: its weight is looked up once a run
    double last_importance = importance_of(last_type);
    const auto weigh = [&](std::size_t i, Recalled* item) -> std::optional<double> {
        const Candidate& found = candidate(i);
        const double lexical_score = lexical[i];
        const double semantic_score = semantic ? std::clamp((*semantic)[i], 0.0, 1.0) : 0.0;
        if (lexical_score <= 0 && semantic_score <= 0) return std::nullopt;
        const double age_days = std::max<double>(0, static_cast<double>(now - found.timestamp)) / 86400.0;
        const double recency = std::exp(-config.decay_rate * age_days);
        if (!found.relationships && found.block_type != last_type) {
            last_type = found.block_type;
            last_importance = importance_of(last_type);
        }
        const double importance = found.relationships ? 1.0 : last_importance;
        const double relevance = total > 0
                                     ? (semantic_weight * semantic_score + config.keyword_weight * lexical_score +
                                        config.temporal_weight * recency + config.relationship_weight * importance) /
                                           total
                                     : lexical_score;
        if (item) {
            item->block_number = found.block_number;
            item->block_type = found.block_type;
            item->timestamp = found.timestamp;
            item->lexical = lexical_score;
            item->recency = recency;
            item->importance = importance;
            item->semantic = semantic_score;
            item->relevance = relevance;
        }
        return relevance;
    };
    struct Scored {
        double relevance;
        std::size_t at;
    };
    std::vector<Scored> scored;
    for (std::size_t i = 0; i < total_candidates; ++i) {
        const std::optional<double> relevance = weigh(i, nullptr);
        if (relevance && *relevance * 100 >= config.recall_threshold) scored.push_back({*relevance, i});
    }
    // Best first, and of equal ones the earlier block: only the few kept are put in order.
    const std::size_t keep = std::min(scored.size(), static_cast<std::size_t>(config.max_recalls));
    std::partial_sort(scored.begin(), scored.begin() + static_cast<std::ptrdiff_t>(keep), scored.end(),
                      [](const Scored& a, const Scored& b) {
                          return a.relevance > b.relevance || (a.relevance == b.relevance && a.at < b.at);
                      });
    std::vector<Recalled> best;
    best.reserve(keep);
    for (std::size_t k = 0; k < keep; ++k) {
        const std::size_t from = scored[k].at;
        std::optional<std::string> text = from < index.candidates.size()
                                              ? text_of(index, from)
                                              : std::optional<std::string>(candidate(from).text);
        if (!text) return std::nullopt;
        Recalled item;
        (void)weigh(from, &item);
        item.text = std::move(*text);
        best.push_back(std::move(item));
    }
    return best;
}

}  // namespace

Result<std::vector<Recalled>> recall(const Session& session, const std::string& zorv_id, const std::string& query,
                                     const RecallOptions& options) {
    const MemoryConfig config = options.config ? *options.config : TRY(load_memory_config(*session.db));
    const std::int64_t now = options.now_unix ? options.now_unix : now_unix();
    if (config.max_recalls <= 0) return std::vector<Recalled>();

    // The open session's blocks are few and change with every reply: read each time.
    std::vector<Candidate> session_candidates;
    if (options.include_session) {
        auto listed = TRY(list_blocks(BlockReader{session, true}, zorv_id, 0, 0));
        for (const auto& block : listed["session_blocks"]) {
            std::string text = block_text(block.value("block_type", ""), block.value("content", json::object()));
            if (!text.empty())
                session_candidates.push_back({block["block_number"].get<std::int64_t>(),
                                              block["block_type"].get<std::string>(),
                                              block["timestamp"].get<std::int64_t>(), std::move(text),
                                              involves_relationships(block.contains("relationship_updates"),
                                                                     block.value("content", json::object()))});
        }
    }

    const std::shared_ptr<RecallIndex> shared = recall_indexes().get(session, zorv_id);
    RecallIndex& index = *shared;
    std::lock_guard lock(index.mutex);
    TRY(bring_up_to_date(session, zorv_id, index));
    // A copy taken at this start that lacks a text it should hold is of no use:
    // the index is built from the blocks and the recall made again.
    for (;;) {
        auto found = rank(session, zorv_id, index, session_candidates, query, config, now);
        if (found) return std::move(found).value();
        index.close();
        TRY(bring_up_to_date(session, zorv_id, index, false));
    }
}

Status warm_recall_index(const Session& session, const std::string& zorv_id) {
    const std::shared_ptr<RecallIndex> shared = recall_indexes().get(session, zorv_id);
    std::lock_guard lock(shared->mutex);
    TRY(bring_up_to_date(session, zorv_id, *shared));
    if (!read_texts(*shared)) {
        shared->close();
        TRY(bring_up_to_date(session, zorv_id, *shared, false));
    }
    keep_index(session, zorv_id, *shared);
    // The stored embeddings too, so that the first recall opens none of them.
    const Embedder current = usable_embedder();
    if (current.embed) {
        use_model(*shared, current.model);
        TRY(load_vectors(session, zorv_id, *shared));
    }
    return success();
}

void open_recall_copy_ahead(const Session& session, const std::string& zorv_id) {
    const std::shared_ptr<RecallIndex> shared = recall_indexes().get(session, zorv_id);
    RecallIndex& index = *shared;
    std::unique_lock lock(index.mutex, std::try_to_lock);
    if (!lock.owns_lock() || index.db || index.ahead.valid()) return;  // in use, open, or on its way
    auto sealed = read_sealed_copy(session, zorv_id);
    if (!sealed) return;
    // The thread keeps a key of its own: the session may end before it does.
    auto key = GuardedKey::allocate(session.key.size());
    if (!key || !key.value().writable()) return;
    std::memcpy(key.value().writable(), session.key.data(), session.key.size());
    key.value().seal();
    try {
        index.ahead = std::async(std::launch::async, [sealed = std::move(*sealed), key = std::move(key).value(),
                                                      label = index_label(zorv_id)]() mutable {
            return open_copy(key, std::move(sealed), label);
        });
    } catch (const std::system_error&) {
        // No thread to be had: the recall opens the copy itself.
    }
}

bool recall_copy_unread(const Session& session, const std::string& zorv_id) {
    const std::shared_ptr<RecallIndex> shared = recall_indexes().get(session, zorv_id);
    std::lock_guard lock(shared->mutex);
    return shared->texts_unread;
}

Result<bool> check_recall_copy(const Session& session, const std::string& zorv_id) {
    const std::shared_ptr<RecallIndex> shared = recall_indexes().get(session, zorv_id);
    std::lock_guard lock(shared->mutex);
    if (!shared->texts_unread || read_texts(*shared)) return false;
    shared->close();
    TRY(bring_up_to_date(session, zorv_id, *shared, false));
    return true;
}

Status backfill_embeddings(const Session& session, const std::string& zorv_id) {
    TRY(warm_recall_index(session, zorv_id));
    const Embedder current = usable_embedder();
    if (!current.embed) return success();
    const std::shared_ptr<RecallIndex> shared = recall_indexes().get(session, zorv_id);
    RecallIndex& index = *shared;
    std::vector<std::int64_t> heights;
    std::vector<std::string> texts;
    std::int64_t height = -1;
    std::string hash;
    {
        std::lock_guard lock(index.mutex);
        TRY(bring_up_to_date(session, zorv_id, index));
        use_model(index, current.model);
        TRY(load_vectors(session, zorv_id, index));
        // Newest first, and a bounded backlog each time: a chain written before
        // embeddings were kept is filled in over a few replies.
        for (std::size_t i = index.candidates.size(); i-- > 0 && heights.size() < kBacklog;) {
            if (index.vectors.has(i) || index.candidates[i].text.empty()) continue;
            heights.push_back(index.candidates[i].block_number);
            texts.push_back(index.candidates[i].text);
        }
        height = index.height;
        hash = index.hash;
    }
    if (texts.empty()) return success();
    // Asked without the index held: a reply meanwhile recalls with what it has.
    const auto vectors = embed_all(current, texts);
    if (!vectors) return success();
    std::lock_guard lock(index.mutex);
    if (index.height != height || index.hash != hash || index.model != current.model) return success();
    std::vector<std::size_t> fresh;
    std::vector<std::vector<double>> kept;
    for (std::size_t i = 0; i < heights.size(); ++i) {
        const std::size_t at = first_at_or_above(index.candidates, heights[i]);
        if (at == index.candidates.size() || index.candidates[at].block_number != heights[i]) continue;
        index.vectors.set(at, (*vectors)[i].data(), (*vectors)[i].size());
        index.semantic.changed_from(at);
        fresh.push_back(at);
        kept.push_back((*vectors)[i]);
    }
    store_vectors(session, zorv_id, index, fresh, kept);
    return success();
}

}  // namespace zorvs::backend
