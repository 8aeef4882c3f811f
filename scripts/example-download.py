#!/usr/bin/env python3
"""Writes the example occurrence downloads of example/gbif/ from example/records.tab.

They are made for the example, not real downloads: the 64 records of records.tab laid out as GBIF lays out
a simple download (the 50 columns of its tab-separated .csv) and a Darwin Core Archive (meta.xml and an
occurrence.txt of Darwin Core terms), with the faults real downloads carry added, one group per cleaning
rule of tx.in. The identifiers (gbifID 9000000001 ..., the all-zero dataset key) belong to nothing.
Rerun after changing records.tab: python3 scripts/example-download.py
"""
import os
import zipfile

HERE = os.path.dirname(os.path.abspath(__file__))
EX = os.path.join(HERE, "..", "example")
OUT = os.path.join(EX, "gbif")

SIMPLE = ("gbifID datasetKey occurrenceID kingdom phylum class order family genus species infraspecificEpithet "
          "taxonRank scientificName verbatimScientificName verbatimScientificNameAuthorship countryCode locality "
          "stateProvince occurrenceStatus individualCount publishingOrgKey decimalLatitude decimalLongitude "
          "coordinateUncertaintyInMeters coordinatePrecision elevation elevationAccuracy depth depthAccuracy "
          "eventDate day month year taxonKey speciesKey basisOfRecord institutionCode collectionCode catalogNumber "
          "recordNumber identifiedBy dateIdentified license rightsHolder recordedBy typeStatus establishmentMeans "
          "lastInterpreted mediaType issue").split()
assert len(SIMPLE) == 50

DC = "http://purl.org/dc/terms/"
DWC = "http://rs.tdwg.org/dwc/terms/"
GBIF = "http://rs.gbif.org/terms/1.0/"
# The core's columns: a subset of the interpreted occurrence.txt, in its order (Dublin Core, Darwin Core,
# then GBIF's own terms).
CORE = ([GBIF + "gbifID", DC + "license", DC + "rightsHolder", DC + "references", DWC + "institutionCode",
         DWC + "collectionCode", DWC + "datasetName", DWC + "basisOfRecord", DWC + "occurrenceID",
         DWC + "catalogNumber", DWC + "recordNumber", DWC + "recordedBy", DWC + "individualCount",
         DWC + "occurrenceStatus", DWC + "eventDate", DWC + "year", DWC + "month", DWC + "day",
         DWC + "countryCode", DWC + "stateProvince", DWC + "locality", DWC + "decimalLatitude",
         DWC + "decimalLongitude", DWC + "geodeticDatum", DWC + "coordinateUncertaintyInMeters",
         DWC + "identifiedBy", DWC + "scientificName", DWC + "kingdom", DWC + "phylum", DWC + "class",
         DWC + "order", DWC + "family", DWC + "genus", DWC + "specificEpithet", DWC + "taxonRank",
         GBIF + "datasetKey", GBIF + "publishingCountry", GBIF + "lastInterpreted", GBIF + "issue",
         GBIF + "mediaType", GBIF + "hasCoordinate", GBIF + "hasGeospatialIssues", GBIF + "taxonKey",
         GBIF + "speciesKey", GBIF + "species", GBIF + "acceptedScientificName", GBIF + "verbatimScientificName"])

COUNTRY = {"Nothofagus pumilio": "AR", "Nothofagus antarctica": "AR", "Nothofagus betuloides": "CL",
           "Nothofagus dombeyi": "CL", "Nothofagus nitida": "CL", "Nothofagus obliqua": "CL",
           "Nothofagus alpina": "CL", "Nothofagus glauca": "CL", "Nothofagus alessandrii": "CL",
           "Nothofagus cunninghamii": "AU", "Nothofagus gunnii": "AU", "Nothofagus moorei": "AU",
           "Nothofagus menziesii": "NZ", "Nothofagus fusca": "NZ", "Nothofagus solandri": "NZ",
           "Nothofagus truncata": "NZ", "Nothofagus grandis": "PG", "Nothofagus brassii": "PG",
           "Nothofagus aequilateralis": "NC", "Nothofagus balansae": "NC"}


def records():
    with open(os.path.join(EX, "records.tab")) as f:
        head = f.readline().rstrip("\r\n").split("\t")
        for line in f:
            r = dict(zip(head, line.rstrip("\r\n").split("\t")))
            yield r["Name"], r["Longitude"], r["Latitude"]


def rows():
    """(species, lon, lat, extra fields) for every row, clean ones first, then the faulty ones."""
    out = [(n, lon, lat, {}) for n, lon, lat in records()]
    fault = [
        # no name: identified to the genus only
        ("", "-71.6", "-41.2", {"scientificName": "Nothofagus Blume", "taxonRank": "GENUS"}),
        ("", "146.3", "-41.9", {"scientificName": "Nothofagus Blume", "taxonRank": "GENUS"}),
        # no coordinates
        ("Nothofagus pumilio", "", "", {"issue": ""}),
        ("Nothofagus obliqua", "", "", {}),
        ("Nothofagus fusca", "172.5", "", {}),
        # out of range
        ("Nothofagus moorei", "152.4", "95.3", {}),
        # absent
        ("Nothofagus glauca", "-71.2", "-35.5", {"occurrenceStatus": "ABSENT"}),
        ("Nothofagus alessandrii", "-72.3", "-35.6", {"occurrenceStatus": "ABSENT"}),
        # basis of record: a fossil leaf and a tree in a botanic garden
        ("Nothofagus gunnii", "145.9", "-42.1", {"basisOfRecord": "FOSSIL_SPECIMEN"}),
        ("Nothofagus obliqua", "-3.21", "55.96", {"basisOfRecord": "LIVING_SPECIMEN", "countryCode": "GB"}),
        # flagged: a latitude that lost its sign, a point off its country
        ("Nothofagus dombeyi", "-71.8", "41.5", {"issue": "PRESUMED_NEGATED_LATITUDE;COUNTRY_COORDINATE_MISMATCH"}),
        ("Nothofagus solandri", "-172.6", "-42.9", {"issue": "GEODETIC_DATUM_ASSUMED_WGS84;PRESUMED_NEGATED_LONGITUDE"}),
        # zero coordinates (not flagged by the publisher)
        ("Nothofagus truncata", "0", "0", {}),
        # equal coordinates
        ("Nothofagus betuloides", "-53.5", "-53.5", {}),
        # uncertain: kept unless --max-uncertainty is below 25 km
        ("Nothofagus antarctica", "-70.1", "-52.2", {"coordinateUncertaintyInMeters": "25000.0"}),
        ("Nothofagus menziesii", "168.8", "-45.6", {"coordinateUncertaintyInMeters": "30000.0"}),
        # duplicates of records above, written with other digits
        ("Nothofagus pumilio", "-73", "-51.00", {}),
        ("Nothofagus alpina", None, None, {"dup": 0}),
        ("Nothofagus grandis", None, None, {"dup": 1}),
        # a record of a species outside the trees
        ("Fagus sylvatica", "10.45", "51.17", {"countryCode": "DE"}),
    ]
    by = {}
    for n, lon, lat, _ in out:
        by.setdefault(n, []).append((lon, lat))
    for n, lon, lat, extra in fault:
        if "dup" in extra:
            lon, lat = by[n][extra.pop("dup")]
        out.append((n, lon, lat, extra))
    return out


def fields(i, n, lon, lat, extra):
    genus, _, epithet = n.partition(" ")
    gid = str(9000000001 + i)
    f = {
        "gbifID": gid, "datasetKey": "00000000-0000-0000-0000-000000000000",
        "occurrenceID": "urn:example:nothofagus:%03d" % (i + 1),
        "kingdom": "Plantae", "phylum": "Tracheophyta", "class": "Magnoliopsida", "order": "Fagales",
        "family": "Nothofagaceae", "genus": genus or "Nothofagus", "species": n, "taxonRank": "SPECIES",
        "scientificName": n, "verbatimScientificName": n, "countryCode": COUNTRY.get(n, "CL"),
        "occurrenceStatus": "PRESENT", "decimalLatitude": lat, "decimalLongitude": lon,
        "coordinateUncertaintyInMeters": "1000.0" if lon else "", "eventDate": "2019-02-%02d" % (1 + i % 28),
        "day": str(1 + i % 28), "month": "2", "year": "2019", "basisOfRecord": "PRESERVED_SPECIMEN",
        "institutionCode": "EX", "collectionCode": "NOTHO", "catalogNumber": "ex-%03d" % (i + 1),
        "license": "CC_BY_4_0", "rightsHolder": "The ranmor project", "recordedBy": "Example collector",
        "lastInterpreted": "2026-12-20T00:00:00.000Z", "issue": "" if lon and lat else "",
        "locality": '"Bosque" ""de"" prueba' if i == 3 else "",
        "specificEpithet": epithet, "acceptedScientificName": n, "hasCoordinate": "true" if lon and lat else "false",
        "hasGeospatialIssues": "false", "geodeticDatum": "WGS84", "datasetName": "Nothofagus example (not real)",
        "publishingCountry": "AR",
    }
    if not n:
        f["taxonRank"] = "GENUS"
    f.update(extra)
    return f


def quote(v):
    # GBIF wraps a field in quotes when it holds one, and doubles the quotes inside.
    return '"' + v.replace('"', '""') + '"' if '"' in v else v


def main():
    os.makedirs(OUT, exist_ok=True)
    rs = rows()
    simple = ["\t".join(SIMPLE)]
    core = ["\t".join(t.rsplit("/", 1)[1] for t in CORE)]
    for i, (n, lon, lat, extra) in enumerate(rs):
        f = fields(i, n, lon, lat, extra)
        simple.append("\t".join(quote(f.get(c, "")) for c in SIMPLE))
        core.append("\t".join(quote(f.get(t.rsplit("/", 1)[1], "")) for t in CORE))
    simple_text = "\n".join(simple) + "\n"
    core_text = "\n".join(core) + "\n"
    meta = ['<?xml version="1.0" encoding="utf-8"?>',
            '<archive xmlns="http://rs.tdwg.org/dwc/text/" metadata="metadata.xml">',
            '  <core encoding="UTF-8" fieldsTerminatedBy="\\t" linesTerminatedBy="\\n" fieldsEnclosedBy="" '
            'ignoreHeaderLines="1" rowType="http://rs.tdwg.org/dwc/terms/Occurrence">',
            '    <files>', '      <location>occurrence.txt</location>', '    </files>', '    <id index="0" />']
    meta += ['    <field index="%d" term="%s"/>' % (i, t) for i, t in enumerate(CORE)]
    meta += ['  </core>',
             '  <extension encoding="UTF-8" fieldsTerminatedBy="\\t" linesTerminatedBy="\\n" fieldsEnclosedBy="" '
             'ignoreHeaderLines="1" rowType="http://rs.gbif.org/terms/1.0/Multimedia">',
             '    <files>', '      <location>multimedia.txt</location>', '    </files>', '    <coreid index="0" />',
             '    <field index="1" term="http://purl.org/dc/terms/type"/>',
             '    <field index="2" term="http://purl.org/dc/terms/identifier"/>', '  </extension>', '</archive>']
    meta_text = "\n".join(meta) + "\n"
    rights = ("This archive was made for the ranmor example; it is not a GBIF download and has no DOI.\n"
              "Its records are those of example/records.tab. License: CC_BY_4_0 (as the project's examples).\n")
    stamp = (2026, 12, 20, 0, 0, 0)

    def add(z, name, text):
        info = zipfile.ZipInfo(name, stamp)
        info.compress_type = zipfile.ZIP_DEFLATED
        z.writestr(info, text)

    with zipfile.ZipFile(os.path.join(OUT, "simple-download.zip"), "w") as z:
        add(z, "simple-download.csv", simple_text)
    with zipfile.ZipFile(os.path.join(OUT, "darwin-core-archive.zip"), "w") as z:
        add(z, "occurrence.txt", core_text)
        add(z, "meta.xml", meta_text)
        add(z, "multimedia.txt", "gbifID\ttype\tidentifier\n")
        add(z, "rights.txt", rights)
    # The archive unpacked, as a user who unzipped it has it.
    unpacked = os.path.join(OUT, "darwin-core-archive")
    os.makedirs(unpacked, exist_ok=True)
    for name, text in (("occurrence.txt", core_text), ("meta.xml", meta_text)):
        with open(os.path.join(unpacked, name), "w") as f:
            f.write(text)


if __name__ == "__main__":
    main()
