# substr of the record and of a field.
{ print substr($0, 5, 20), substr($2, 2) }
