# Plain regular expression.
/ing/
