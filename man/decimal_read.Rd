\name{decimal_read}
\alias{decimal_read}
\title{Read decimal numbers independently of the locale}
\description{
Converts strings to doubles with \code{"."} as the decimal point whatever the
numeric locale of the process is. A string that is not entirely a number
(leading white space is allowed, trailing characters are not) gives
\code{NA}.
}
\usage{
decimal_read(text)
}
\arguments{
\item{text}{a character vector.}
}
\value{A double vector of the same length, without attributes.}
\examples{
decimal_read(c("1.5", " 2", "3 ", "1e400", "0x10"))
}
