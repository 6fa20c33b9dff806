# Global substitution.
{ n += gsub(/[aeiou]+/, "<&>"); print }
END { print n }
