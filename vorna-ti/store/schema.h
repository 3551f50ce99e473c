#pragma once

#include <string_view>

namespace vorna::store {

/// The store's schema script: three settings and eleven tables with their indexes, each
/// created only when missing, so it runs on every open (an existing store gets indexes added
/// here later on its next open). The desktop viewer runs the same text.
inline constexpr std::string_view SCHEMA_SQL = R"SQL(
PRAGMA journal_mode=WAL;
PRAGMA synchronous=NORMAL;
PRAGMA foreign_keys = ON;

CREATE TABLE IF NOT EXISTS items (
  id INTEGER PRIMARY KEY,
  source TEXT NOT NULL,
  source_url TEXT NOT NULL,
  item_url TEXT NOT NULL UNIQUE,
  title TEXT,
  author TEXT,
  ingested_at TEXT,
  published_at TEXT,      -- ISO8601 UTC
  first_seen_at TEXT,     -- ISO8601 UTC
  is_junk INTEGER DEFAULT 0,
  country TEXT,
  confidence TEXT,
  content TEXT,
  summary TEXT
);
CREATE INDEX IF NOT EXISTS idx_pub ON items(published_at);
CREATE INDEX IF NOT EXISTS idx_first ON items(first_seen_at);
CREATE INDEX IF NOT EXISTS idx_junk ON items(is_junk);

-- IOCs table
CREATE TABLE IF NOT EXISTS iocs (
  id INTEGER PRIMARY KEY,
  item_id INTEGER NOT NULL,
  type TEXT NOT NULL,     -- domain | ip | url | md5 | sha1 | sha256 | email | cve
  value TEXT NOT NULL,
  first_seen_at TEXT,
  ingested_at TEXT,
  UNIQUE(item_id, type, value),
  FOREIGN KEY(item_id) REFERENCES items(id)
);
-- One index in value order serves every lookup of an indicator (always by type and value),
-- the type counts and the CSV export's order, which reads it alone. The UNIQUE constraints
-- give the per-item and per-link lookups. Stores made before keep three more orders of iocs
-- and a second unique index of item_url: every deleted indicator rewrote a page of each, so
-- they are dropped.
CREATE INDEX IF NOT EXISTS idx_iocs_type_value ON iocs(type, value, first_seen_at);
DROP INDEX IF EXISTS idx_iocs_value;
DROP INDEX IF EXISTS idx_iocs_type;
DROP INDEX IF EXISTS idx_iocs_item;
DROP INDEX IF EXISTS idx_items_url;

-- Tags (actors, malware, CVEs, custom)
CREATE TABLE IF NOT EXISTS tags (
  id INTEGER PRIMARY KEY,
  name TEXT NOT NULL UNIQUE,
  kind TEXT NOT NULL      -- actor | malware | cve | custom
);

CREATE TABLE IF NOT EXISTS item_tags (
  item_id INTEGER NOT NULL,
  tag_id INTEGER NOT NULL,
  UNIQUE(item_id, tag_id),
  FOREIGN KEY(item_id) REFERENCES items(id),
  FOREIGN KEY(tag_id) REFERENCES tags(id)
);
CREATE INDEX IF NOT EXISTS idx_item_tags_item ON item_tags(item_id);
CREATE INDEX IF NOT EXISTS idx_item_tags_tag ON item_tags(tag_id);

-- Artifacts (rules/playbooks attached to an item)
CREATE TABLE IF NOT EXISTS artifacts (
  id INTEGER PRIMARY KEY,
  item_id INTEGER NOT NULL,
  kind TEXT NOT NULL,     -- yara | sigma | snort | suricata | kql | splunk | other
  name TEXT,
  content TEXT NOT NULL,
  UNIQUE(item_id, kind, content),
  FOREIGN KEY(item_id) REFERENCES items(id)
);
CREATE INDEX IF NOT EXISTS idx_artifacts_item ON artifacts(item_id);
CREATE INDEX IF NOT EXISTS idx_artifacts_kind ON artifacts(kind);

-- Twitter checkpoints (since_id per label)
CREATE TABLE IF NOT EXISTS twitter_checkpoints (
  id INTEGER PRIMARY KEY,
  label TEXT NOT NULL UNIQUE,   -- e.g. twitter:@account
  since_id TEXT
);

-- Cache username -> numeric user id
CREATE TABLE IF NOT EXISTS twitter_users (
  id INTEGER PRIMARY KEY,
  username TEXT NOT NULL UNIQUE,
  user_id TEXT NOT NULL
);

CREATE TABLE IF NOT EXISTS item_techniques (
  item_id INTEGER NOT NULL,
  technique_id TEXT NOT NULL,     -- e.g., T1566
  technique_name TEXT NOT NULL,   -- Phishing
  UNIQUE(item_id, technique_id),
  FOREIGN KEY(item_id) REFERENCES items(id)
);
CREATE INDEX IF NOT EXISTS idx_item_tech_item ON item_techniques(item_id);
CREATE INDEX IF NOT EXISTS idx_item_tech_tid ON item_techniques(technique_id);

CREATE TABLE IF NOT EXISTS ioc_enrichment (
  id INTEGER PRIMARY KEY,
  ioc TEXT NOT NULL,
  ioc_type TEXT NOT NULL,
  vt_score INTEGER,
  vt_hits INTEGER,
  anyrun_tags TEXT,
  hybrid_tags TEXT,
  urlhaus_hit INTEGER,
  urlhaus_tags TEXT,
  first_seen TEXT,
  last_seen TEXT,
  enriched_at TEXT DEFAULT CURRENT_TIMESTAMP,
  UNIQUE(ioc, ioc_type)
);
CREATE UNIQUE INDEX IF NOT EXISTS idx_ioc_enrichment_ioc_type ON ioc_enrichment(ioc, ioc_type);

CREATE TABLE IF NOT EXISTS item_cves (
  item_id INTEGER NOT NULL REFERENCES items(id) ON DELETE CASCADE,
  cve TEXT NOT NULL,
  PRIMARY KEY(item_id, cve)
);
CREATE TABLE IF NOT EXISTS item_malware (
  item_id INTEGER NOT NULL REFERENCES items(id) ON DELETE CASCADE,
  family TEXT NOT NULL,
  PRIMARY KEY(item_id, family)
);

-- Helpful indexes
CREATE INDEX IF NOT EXISTS idx_item_cves_cve ON item_cves(cve);
CREATE INDEX IF NOT EXISTS idx_item_malware_family ON item_malware(family);
CREATE INDEX IF NOT EXISTS idx_item_cves_item ON item_cves(item_id);
CREATE INDEX IF NOT EXISTS idx_item_malware_item ON item_malware(item_id);

-- Enrichment rows with more than two detections, in row order: the walk of the curated TAXII
-- collection and of the STIX bundle export starts here.
CREATE INDEX IF NOT EXISTS idx_ioc_enrichment_flagged ON ioc_enrichment(id) WHERE vt_hits > 2;

)SQL";

/// Indexes on the time expressions that the date windows compare and sort by, with and
/// without the junk flag in front. They change no result, only speed. A time text of exactly
/// "now" cannot be indexed (SQLite refuses it as non-deterministic), so a store holding one
/// opens without them.
inline constexpr std::string_view TIME_INDEXES_SQL = R"SQL(
CREATE INDEX IF NOT EXISTS idx_items_seen_time ON items(datetime(first_seen_at));
CREATE INDEX IF NOT EXISTS idx_items_junk_seen_time ON items(is_junk, datetime(first_seen_at));
CREATE INDEX IF NOT EXISTS idx_items_time ON items(datetime(COALESCE(published_at, first_seen_at)));
CREATE INDEX IF NOT EXISTS idx_items_junk_time ON items(is_junk, datetime(COALESCE(published_at, first_seen_at)));
)SQL";

} // namespace vorna::store
