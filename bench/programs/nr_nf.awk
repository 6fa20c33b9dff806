# Count records and fields.
{ fields += NF }
END { print NR, fields }
