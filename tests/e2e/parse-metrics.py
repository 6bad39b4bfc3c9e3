#!/usr/bin/python3
# Parses a Prometheus text exposition (the file named first) with the Prometheus client's own parser,
# and prints every sample as JSON: [family type, sample name, labels, value]. Exits non-zero when the
# text does not parse.
import json
import math
import sys

from prometheus_client.parser import text_string_to_metric_families

with open(sys.argv[1], encoding="utf-8") as source:
    text = source.read()
samples = []
for family in text_string_to_metric_families(text):
    for sample in family.samples:
        value = sample.value
        samples.append([family.type, sample.name, sample.labels, "+Inf" if math.isinf(value) else value])
json.dump(samples, sys.stdout)
