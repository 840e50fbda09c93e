// placeholder, replaced by the record machinery
