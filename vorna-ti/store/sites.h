#pragma once

#include <string_view>

/// Fixed outside hosts, brand texts and the product's own identity, in one place. Each
/// section belongs to the feature named in its heading; compare hosts as each caller says.
namespace vorna::sites {

// ---- The product itself ----------------------------------------------------------------

/// The product's own web site (host only), named in the user agents of its HTTP clients.
inline constexpr std::string_view PRODUCT_SITE_HOST = "vorna-ti.example.org";

/// The maker's support address, named in the user agent of the TAXII client.
inline constexpr std::string_view PRODUCT_CONTACT_ADDRESS = "support@vorna-ti.example.org";

// ---- Feed and article collection ---------------------------------------------------------

/// The rate-limited news site whose article pages go through the polite, gated GET
/// (compared with the base domain of a link's host, and as a suffix of the host).
inline constexpr std::string_view GATED_DOMAIN = "bleepingcomputer.com";

/// The publisher whose feeds are named after it when the feed title is a URL (host suffix).
inline constexpr std::string_view PUBLISHER_DOMAIN = "infosecurity-magazine.com";
inline constexpr std::string_view PUBLISHER_NAME = "Infosecurity Magazine";

/// The news site with its own article-container rule (exact host).
inline constexpr std::string_view SITE_RULE_HOST = "cybersecuritynews.com";

/// The security vendor whose research pages get the lead and summary improvement (host
/// suffix), and its research site (exact host or a subdomain of it).
inline constexpr std::string_view VENDOR_DOMAIN = "paloaltonetworks.com";
inline constexpr std::string_view VENDOR_RESEARCH_HOST = "unit42.paloaltonetworks.com";

/// The vendor's own offerings, as pattern alternatives dropped from research leads: a
/// product, that product's cloud line, a second product, and two services of the research
/// team.
inline constexpr std::string_view VENDOR_MARKETING_TERMS[] = {
    R"(prisma)",
    R"(prisma\s+cloud)",
    R"(cortex)",
    R"(unit\s+42\s+incident\s+response)",
    R"(unit\s+42\s+ai\s+security\s+assessment)",
};

/// The X API (version 2) root, scheme and host without a trailing slash. The X/Twitter runs
/// take it from the environment variable X_API_ROOT_VARIABLE instead when that is set.
inline constexpr std::string_view X_API_ROOT = "https://api.x.com";
inline constexpr std::string_view X_API_ROOT_VARIABLE = "VORNA_X_API_ROOT";

/// The X service's public web site, scheme and host without a trailing slash; stored posts
/// link to it.
inline constexpr std::string_view X_WEB_ROOT = "https://x.com";

// ---- Summariser publishers -----------------------------------------------------------------

/// The security-news site whose articles lose their related-stories tail, bylines and
/// sharing links before summarising (exact host).
inline constexpr std::string_view NEWS_SITE_HOST = "therecord.media";

/// The security lab's research blog, reduced to its lead paragraph (exact host).
inline constexpr std::string_view LAB_BLOG_HOST = "securelist.com";

/// The research team that publishes on VENDOR_RESEARCH_HOST (lower case, a word, a blank
/// and a number) and the one-word name of that vendor's product line.
inline constexpr std::string_view RESEARCH_TEAM_NAME = "unit 42";
inline constexpr std::string_view VENDOR_PRODUCT_WORD = "prisma";

/// The network-security vendor whose threat-report pages live on this domain and its
/// sub-domains; its company name and threat-research team (lower case); its page-design path.
inline constexpr std::string_view THREAT_REPORT_DOMAIN = "fortinet.com";
inline constexpr std::string_view THREAT_REPORT_VENDOR_WORDS[] = {"fortinet", "fortiguard"};
inline constexpr std::string_view THREAT_REPORT_DESIGN_PATH = "/etc/designs/fortinet/clientlibs";

/// The analytics vendor seen in report pages: its data-collection host, and its beacon host
/// without the top-level domain.
inline constexpr std::string_view ANALYTICS_COLLECTOR_HOST = "nr-data.net";
inline constexpr std::string_view ANALYTICS_BEACON_HOST = "bam.nr-data";

/// The vulnerability research blog (exact host) and its research group (lower case).
inline constexpr std::string_view VULNERABILITY_BLOG_HOST = "googleprojectzero.blogspot.com";
inline constexpr std::string_view VULNERABILITY_BLOG_NAME = "project zero";

/// The detection-content vendor (exact host), its lower-case name, its site's theme folder
/// as written in its pages' template assignment, and the structured-data vocabulary that
/// JSON-LD blocks name.
inline constexpr std::string_view DETECTION_VENDOR_HOST = "socprime.com";
inline constexpr std::string_view DETECTION_VENDOR_NAME = "soc prime";
inline constexpr std::string_view DETECTION_VENDOR_THEME_URL = "https://socprime.com/wp-content/themes/socprime/";
inline constexpr std::string_view JSON_LD_CONTEXT_URL = "https://schema.org";

/// The government cyber agency (host without "www.") and its lower-case short name.
inline constexpr std::string_view AGENCY_HOST = "cisa.gov";
inline constexpr std::string_view AGENCY_SHORT_NAME = "cisa";

/// The security vendor's blog (host without "www."), the tag-manager and real-user-monitoring
/// hosts of its tracker lines, and three page-chrome texts (site tagline, blog name,
/// research navigation).
inline constexpr std::string_view VENDOR_BLOG_HOST = "akamai.com";
inline constexpr std::string_view TAG_MANAGER_HOST = "googletagmanager.com";
inline constexpr std::string_view RUM_BEACON_HOST = "c.go-mpulse.net";
inline constexpr std::string_view VENDOR_BLOG_CHROME_TEXTS[] = {
    "Powering and protecting life online",
    "Akamai Blog",
    "Akamai Security Intelligence Group",
};

} // namespace vorna::sites
